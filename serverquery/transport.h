#pragma once

#include <chrono>
#include <cstddef>
#include <span>

namespace quorvell {

// Moves the bytes of one ServerQuery connection (raw TCP, an SSH channel, a test double) and
// knows nothing of lines, replies or escaping. An implementation is connected when it is handed
// to the client. Failures throw TConnectionError, naming host, port and reason.
class Transport {
public:
    virtual ~Transport() = default;

    // Waits at most the read time-out for bytes; returns how many arrived (at least one). Throws
    // on time-out, on a closed or broken connection.
    virtual std::size_t ReadSome(std::span<char> into) = 0;
    // Writes all of `bytes`. Fails only when no byte could be written for the read time-out, never
    // because a large write takes long in total; with the read time-out <= 0 it waits without
    // limit. A failed write leaves the transport disconnected.
    virtual void Write(std::span<const char> bytes) = 0;
    // <= 0: wait without limit.
    virtual void SetReadTimeout(std::chrono::milliseconds timeout) = 0;
    virtual bool Connected() const = 0;
    // Tells the peer no more is coming; never throws.
    virtual void NotifyDisconnect() noexcept = 0;
    // Drops the connection; Connected() is false afterwards. Never throws.
    virtual void Close() noexcept = 0;
};

}  // namespace quorvell
