#include "tcp_link.h"

#include <poll.h>

#include <algorithm>
#include <asio/write.hpp>
#include <cerrno>
#include <climits>

namespace quorvell::sim {

std::size_t TcpLink::Read(std::span<char> into) {
    asio::error_code ec;
    const std::size_t n = FSocket.read_some(asio::buffer(into.data(), into.size()), ec);
    return ec ? 0 : n;
}

std::optional<std::size_t> TcpLink::ReadFor(std::span<char> into, Clock::duration timeout) {
    // Rounded up: the wait never ends before its time.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    pollfd readable{FSocket.native_handle(), POLLIN, 0};
    const int ready =
        ::poll(&readable, 1, static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX)));
    if (ready == 0 || (ready < 0 && errno == EINTR)) return std::nullopt;
    if (ready < 0) return 0;
    return Read(into);  // bytes, or the end (a shut down socket is readable too)
}

void TcpLink::Write(std::string_view bytes) {
    asio::write(FSocket, asio::buffer(bytes.data(), bytes.size()));
}

void TcpLink::EndSending() {
    asio::error_code ec;
    FSocket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

}  // namespace quorvell::sim
