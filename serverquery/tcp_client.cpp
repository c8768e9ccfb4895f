/*
 * Runs one TCP connection over asio in a blocking style: each operation starts an asio
 * asynchronous call whose handler stores the error and sets a local `done` flag, and RunUntil then
 * drives the io_context until that flag is set or a deadline passes. Impl holds the state every
 * method shares: host, port, IPv6 flag, io_context, socket, read time-out and a `connected` flag.
 * Connect must succeed before ReadSome or Write. Every failure leaves through Fail as
 * TConnectionError with a German action and reason, and lost or timed-out connections clear
 * `connected`, so Connected then reports false.
 */
#include "tcp_client.h"

#include <asio.hpp>
#include <optional>

#include "errors.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvell {
namespace {

// The text of a socket error, as UTF-8. Windows words its own errors in the process's ANSI code
// page, which would garble the umlauts of a German system's messages: ask for them as wide text.
std::string Describe(const asio::error_code& ec) {
#ifdef _WIN32
    // Only system-category codes are worded by Windows; other categories, and every non-Windows
    // build, take ec.message() below.
    if (ec.category() == asio::error::get_system_category()) {
        wchar_t* text = nullptr;
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(ec.value()), 0,
                           reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        // When FormatMessageW fails it returns 0, so `wide` stays empty and the function falls
        // back to ec.message().
        std::wstring wide(text ? text : L"", length);
        LocalFree(text);
        // System messages end in a line break, and sometimes a space; these are stripped so the
        // text fits inside one error line.
        while (!wide.empty() &&
               (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
            wide.pop_back();
        if (!wide.empty()) {
            // The first call, with no buffer, only returns the number of UTF-8 bytes needed; the
            // second fills the string of that size.
            const int size =
                WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
            std::string utf8(static_cast<std::size_t>(size), '\0');
            WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(),
                                size, nullptr, nullptr);
            return utf8;
        }
    }
#endif
    return ec.message();
}

}  // namespace

struct TcpClient::Impl {
    std::string host;
    std::uint16_t port;
    bool ipv6;
    // On Windows the io_context starts Winsock (WSAStartup) and stops it again when it goes.
    asio::io_context io;
    asio::ip::tcp::socket socket{io};
    std::chrono::milliseconds readTimeout{0};
    bool connected = false;

    // For "[::1]" this yields "::1". A missing closing bracket is tolerated, so "[::1" gives the
    // same result.
    std::string ResolverHost() const {
        if (!ipv6) return host;
        std::string inner = host.substr(1);
        if (!inner.empty() && inner.back() == ']') inner.pop_back();
        return inner;
    }

    // Runs the io_context until `done` or until the time-out passes; on time-out the pending
    // operation is cancelled and allowed to finish. Returns false on time-out.
    bool RunUntil(const bool& done, std::chrono::milliseconds timeout) {
        // The io_context stops once it runs out of work, so restart is needed before each new run.
        io.restart();
        // A time-out of zero or less means waiting without a limit.
        if (timeout.count() <= 0) {
            while (!done && io.run_one() > 0) {
            }
            return done;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done && io.run_one_until(deadline) > 0) {
        }
        // Cancelling makes the pending operation finish with operation_aborted, and the loop runs
        // until its handler has run. Without this, the handler, which writes to the caller's
        // locals, could run later, after the caller's frame is gone.
        if (!done) {
            asio::error_code ignored;
            socket.cancel(ignored);
            io.restart();
            while (!done && io.run_one() > 0) {
            }
            return false;
        }
        return true;
    }

    [[noreturn]] void Fail(const char* action, const std::string& reason) {
        throw TConnectionError(action, host, port, reason);
    }
};

TcpClient::TcpClient(std::string host, std::uint16_t port) : FImpl(std::make_unique<Impl>()) {
    FImpl->ipv6 = !host.empty() && host.front() == '[';
    FImpl->host = std::move(host);
    FImpl->port = port;
}

TcpClient::~TcpClient() { Close(); }

void TcpClient::Connect(std::chrono::milliseconds timeout) {
    Impl& d = *FImpl;
    asio::error_code ec;
    asio::ip::tcp::resolver resolver(d.io);
    // The protocol follows the brackets, so an unbracketed host is resolved to IPv4 addresses
    // only. numeric_service stops the port text from being looked up as a service name.
    const auto endpoints = resolver.resolve(d.ipv6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(),
                                            d.ResolverHost(), std::to_string(d.port),
                                            asio::ip::resolver_base::numeric_service, ec);
    if (ec) d.Fail("Keine Verbindung zu", Describe(ec));

    bool done = false;
    asio::async_connect(d.socket, endpoints, [&](const asio::error_code& e, const auto&) {
        ec = e;
        done = true;
    });
    if (!d.RunUntil(done, timeout)) d.Fail("Keine Verbindung zu", "Zeitüberschreitung");
    if (ec) {
        asio::error_code ignored;
        d.socket.close(ignored);
        // operation_aborted means the cancel in RunUntil fired, so it is reported as a time-out as
        // well.
        d.Fail("Keine Verbindung zu", ec == asio::error::operation_aborted ? "Zeitüberschreitung"
                                                                          : Describe(ec));
    }
    // Disabling Nagle's algorithm sends short commands at once; a failure here is ignored and does
    // not stop the connect.
    d.socket.set_option(asio::ip::tcp::no_delay(true), ec);
    d.connected = true;
}

bool TcpClient::Connected() const { return FImpl->connected && FImpl->socket.is_open(); }

void TcpClient::SetReadTimeout(std::chrono::milliseconds timeout) {
    FImpl->readTimeout = timeout;
}

std::chrono::milliseconds TcpClient::ReadTimeout() const { return FImpl->readTimeout; }

std::size_t TcpClient::ReadSome(std::span<std::uint8_t> into) {
    Impl& d = *FImpl;
    if (!Connected()) d.Fail("Keine Verbindung zu", "Verbindung geschlossen");
    asio::error_code ec;
    // Most reads find bytes waiting: take them without a round through the io_context.
    d.socket.non_blocking(true, ec);
    std::size_t received = d.socket.read_some(asio::buffer(into.data(), into.size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        bool done = false;
        d.socket.async_read_some(asio::buffer(into.data(), into.size()),
                                 [&](const asio::error_code& e, std::size_t n) {
                                     ec = e;
                                     received = n;
                                     done = true;
                                 });
        // Unlike other read errors, a time-out leaves `connected` set, so a later read can still
        // be tried.
        if (!d.RunUntil(done, d.readTimeout) || ec == asio::error::operation_aborted)
            d.Fail("Keine Antwort von", "Zeitüberschreitung");
    }
    if (ec) {
        d.connected = false;
        d.Fail("Verbindung verloren zu", ec == asio::error::eof ? "vom Server geschlossen"
                                                               : Describe(ec));
    }
    return received;
}

void TcpClient::Write(std::span<const std::uint8_t> bytes) {
    Impl& d = *FImpl;
    asio::error_code ec;
    bool done = false;
    asio::async_write(d.socket, asio::buffer(bytes.data(), bytes.size()),
                      [&](const asio::error_code& e, std::size_t) {
                          ec = e;
                          done = true;
                      });
    // Writes share the read time-out; a write that times out or fails marks the connection lost.
    if (!d.RunUntil(done, d.readTimeout)) {
        d.connected = false;
        d.Fail("Senden fehlgeschlagen an", "Zeitüberschreitung");
    }
    if (ec) {
        d.connected = false;
        d.Fail("Senden fehlgeschlagen an", Describe(ec));
    }
}

void TcpClient::NotifyDisconnect() noexcept {
    asio::error_code ignored;
    // Only the sending side is shut: the server sees end of stream while replies can still be
    // read.
    if (FImpl->socket.is_open()) FImpl->socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

// Repeated calls only clear the flag again, because the socket is shut and closed only while it is
// open.
void TcpClient::Close() noexcept {
    asio::error_code ignored;
    FImpl->connected = false;
    if (FImpl->socket.is_open()) {
        FImpl->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        FImpl->socket.close(ignored);
    }
}

}  // namespace quorvell
