#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quorvell {

// A socket as the operating system names it: SOCKET on Windows, a descriptor elsewhere.
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

// One TCP connection to host:port, every step within a time-out: the only code that knows Asio
// and the operating system's sockets. It moves bytes and knows nothing of what they mean. Every
// failure throws TConnectionError naming host, port and the reason; a failure of the connection
// itself (closed, broken, a write that made no progress) leaves it disconnected, a read that
// only ran out of time does not.
class Socket {
public:
    using Clock = std::chrono::steady_clock;

    // A host beginning with "[" selects IPv6; the brackets are stripped before resolving.
    Socket(std::string host, std::uint16_t port);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Resolving the host and connecting share the one time-out.
    void Connect(std::chrono::milliseconds timeout);
    bool Connected() const;
    // Whether the connection ended with the peer's orderly end of its stream, not a reset or
    // another failure.
    bool PeerEnded() const;
    // Waits at most `timeout` (<= 0: no limit) for bytes; returns how many arrived (at least
    // one). A read that runs out of time loses no byte: what came meanwhile goes to the next.
    std::size_t ReadSome(std::span<char> into, std::chrono::milliseconds timeout);
    // Writes all of `bytes`. Fails only when no byte could be written for `timeout` (<= 0: no
    // limit), never because a large write takes long in total.
    void Write(std::span<const char> bytes, std::chrono::milliseconds timeout);
    // Tells the peer no more is coming.
    void ShutdownSend() noexcept;
    void Close() noexcept;

    // For a protocol library that moves the bytes itself (SSH) while the waiting stays here.
    // Waits until bytes can be read (`readable`) or written (`writable`), whichever comes
    // first, or until `deadline` (time_point::max(): no limit); false when the deadline came
    // first.
    bool WaitReady(bool readable, bool writable, Clock::time_point deadline);
    // Bytes that can be read at once without waiting.
    std::size_t Available() const;
    // A second handle of the connected, non-blocking socket for a library that closes what it
    // is given, whenever it likes; CloseDuplicate closes one it left open.
    NativeSocket Duplicate() const;
    static void CloseDuplicate(NativeSocket handle) noexcept;

    const std::string& Host() const;
    std::uint16_t Port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

}  // namespace quorvell
