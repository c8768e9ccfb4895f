#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quorvell {

// Moves the bytes of one ServerQuery connection (raw TCP, an SSH channel, a test double) and
// knows nothing of lines, replies or escaping. Failures throw TConnectionError, naming host,
// port and reason.
class Transport {
public:
    virtual ~Transport() = default;

    // Makes the connection, all of it within `timeout` (name resolution included).
    virtual void Connect(std::chrono::milliseconds timeout) = 0;
    // The transport's own login, where it has one (SSH's authentication, which is then the
    // query's login): true once logged in. false where it has none, and the query's "login"
    // command logs in; nothing is sent then.
    virtual bool Authenticate(const std::string& /*user*/, const std::string& /*password*/) {
        return false;
    }
    // Throws TConnectionError while the transport cannot carry commands yet (over SSH: before
    // its login).
    virtual void RequireReady() const {}
    // Bytes the server writes beside the protocol (SSH's stderr) go to `handler` as they arrive
    // and are then dropped; an exception from it ends the connection and is raised by the call
    // during which they came. A transport without such a stream never calls it.
    virtual void OnSideBytes(std::function<void(std::string_view)> /*handler*/) {}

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
