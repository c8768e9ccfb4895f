#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "socket.h"
#include "transport.h"

namespace quorvell {

// The raw ServerQuery transport: the protocol over one TCP connection. It has no login of its
// own: the query's "login" command logs in. A read that gets no byte in time, or finds the
// connection closed, throws TConnectionError like every other failure (the client turns any
// read failure into its time-out error).
class TcpTransport : public Transport {
public:
    // A host beginning with "[" selects IPv6; the brackets are stripped before resolving.
    TcpTransport(std::string host, std::uint16_t port);

    // Resolving the host and connecting share the one time-out.
    void Connect(std::chrono::milliseconds timeout) override;
    std::size_t ReadSome(std::span<char> into) override;
    void Write(std::span<const char> bytes) override;
    void SetReadTimeout(std::chrono::milliseconds timeout) override;
    bool Connected() const override;
    // Shuts the sending side.
    void NotifyDisconnect() noexcept override;
    void Close() noexcept override;

private:
    Socket FSocket;
    std::chrono::milliseconds FReadTimeout{0};
};

}  // namespace quorvell
