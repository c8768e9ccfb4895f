#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "transport.h"

namespace quorvell {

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

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

}  // namespace quorvell
