#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "transport.h"

namespace quorvell {

// A socket as the operating system names it: SOCKET on Windows, a descriptor elsewhere.
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

// The raw ServerQuery transport: one TCP connection. A read that gets no byte in time, or finds
// the connection closed, throws TConnectionError like every other failure (the client turns any
// read failure into its time-out error).
class TcpClient : public Transport {
public:
    // A host beginning with "[" selects IPv6; the brackets are stripped before resolving.
    TcpClient(std::string host, std::uint16_t port);
    ~TcpClient() override;
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Resolving the host and connecting share the one time-out.
    void Connect(std::chrono::milliseconds timeout);

    std::size_t ReadSome(std::span<char> into) override;
    void Write(std::span<const char> bytes) override;
    void SetReadTimeout(std::chrono::milliseconds timeout) override;
    bool Connected() const override;
    // Shuts the sending side.
    void NotifyDisconnect() noexcept override;
    void Close() noexcept override;

    // For a protocol library that moves the bytes itself (SSH) while the waiting stays here.
    // Waits until bytes can be read (`readable`) or written (`writable`), whichever comes
    // first, or until `deadline` (time_point::max(): no limit); false when the deadline came
    // first.
    bool WaitReady(bool readable, bool writable, std::chrono::steady_clock::time_point deadline);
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
