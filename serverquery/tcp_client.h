#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quorvell {

// Moves bytes over one TCP connection; knows nothing of lines, escaping or error lines.
// Failures to resolve, connect or write throw TConnectionError; a read that gets no byte in
// time, or finds the connection closed, throws TConnectionError too (the client turns any read
// failure into its time-out error).
class TcpClient {
public:
    // A host beginning with "[" selects IPv6; the brackets are stripped before resolving.
    TcpClient(std::string host, std::uint16_t port);
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    void Connect(std::chrono::milliseconds timeout);
    bool Connected() const;
    // <= 0: wait without limit.
    void SetReadTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds ReadTimeout() const;
    // Waits at most the read time-out for more bytes; returns how many arrived (at least one).
    std::size_t ReadSome(std::span<std::uint8_t> into);
    void Write(std::span<const std::uint8_t> bytes);
    // Tells the peer no more is coming (shuts the sending side); never throws.
    void NotifyDisconnect() noexcept;
    // Drops the connection; Connected() is false afterwards. Never throws.
    void Close() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

}  // namespace quorvell
