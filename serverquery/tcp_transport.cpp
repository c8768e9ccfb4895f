/*
 * Forwards every Transport call to the Socket member and keeps the read time-out here, passing it
 * into each read and write, so SetReadTimeout affects only calls made afterwards.
 */
#include "tcp_transport.h"

#include <utility>

namespace quorvell {

TcpTransport::TcpTransport(std::string host, std::uint16_t port) : FSocket(std::move(host), port) {}

void TcpTransport::Connect(std::chrono::milliseconds timeout) { FSocket.Connect(timeout); }

std::size_t TcpTransport::ReadSome(std::span<char> into) {
    return FSocket.ReadSome(into, FReadTimeout);
}

void TcpTransport::Write(std::span<const char> bytes) { FSocket.Write(bytes, FReadTimeout); }

void TcpTransport::SetReadTimeout(std::chrono::milliseconds timeout) { FReadTimeout = timeout; }

bool TcpTransport::Connected() const { return FSocket.Connected(); }

void TcpTransport::NotifyDisconnect() noexcept { FSocket.ShutdownSend(); }

void TcpTransport::Close() noexcept { FSocket.Close(); }

}  // namespace quorvell
