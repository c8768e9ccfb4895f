#pragma once

#include <asio/ip/tcp.hpp>

#include "instance.h"

namespace quorvell::sim {

// The plain TCP front end: the connection's bytes are the query protocol's.
class TcpLink : public Link {
public:
    explicit TcpLink(asio::ip::tcp::socket& socket) : FSocket(socket) {}

    std::size_t Read(std::span<char> into) override;
    std::optional<std::size_t> ReadFor(std::span<char> into, Clock::duration timeout) override;
    void Write(std::string_view bytes) override;
    void EndSending() override;

private:
    asio::ip::tcp::socket& FSocket;
};

}  // namespace quorvell::sim
