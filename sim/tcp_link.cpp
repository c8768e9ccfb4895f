#include "tcp_link.h"

#include <asio/write.hpp>

namespace quorvell::sim {

std::size_t TcpLink::Read(std::span<char> into) {
    asio::error_code ec;
    const std::size_t n = FSocket.read_some(asio::buffer(into.data(), into.size()), ec);
    return ec ? 0 : n;
}

void TcpLink::Write(std::string_view bytes) {
    asio::write(FSocket, asio::buffer(bytes.data(), bytes.size()));
}

void TcpLink::EndSending() {
    asio::error_code ec;
    FSocket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

}  // namespace quorvell::sim
