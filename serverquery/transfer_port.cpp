#include "transfer_port.h"

#include <algorithm>
#include <array>

#include "errors.h"
#include "socket.h"

namespace quorvell {
namespace {

// Large enough that a fast link moves the file in few system calls, small enough to stay in
// the processor's cache between the socket and the sink.
constexpr std::size_t kPieceBytes = 256 * 1024;

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool SaysAny(std::string_view address) {
    return address == "0.0.0.0" || address == "::" || address == "[::]";
}

std::string Bytes(std::uint64_t done, std::uint64_t total) {
    return std::to_string(done) + " von " + std::to_string(total) + " Bytes";
}

}  // namespace

std::vector<std::string> TransferHosts(std::string_view ip, const std::string& queryHost) {
    std::vector<std::string> hosts;
    const auto add = [&](std::string host) {
        if (std::find(hosts.begin(), hosts.end(), host) == hosts.end())
            hosts.push_back(std::move(host));
    };
    while (!ip.empty()) {
        const std::size_t comma = ip.find(',');
        const std::string_view address = Trimmed(ip.substr(0, comma));
        ip = comma == std::string_view::npos ? std::string_view() : ip.substr(comma + 1);
        if (address.empty()) continue;
        if (SaysAny(address))
            add(queryHost);
        else if (address.find(':') != std::string_view::npos && address.front() != '[')
            add(std::string(1, '[').append(address).append(1, ']'));
        else
            add(std::string(address));
    }
    if (hosts.empty()) add(queryHost);
    return hosts;
}

FileTransferRun::FileTransferRun(bool upload, std::int64_t cid, const std::string& path,
                                 std::uint64_t done, std::uint64_t total, const Progress& progress,
                                 Limits limits)
    : FUpload(upload),
      FCid(cid),
      FPath(path),
      FDone(done),
      FTotal(total),
      FProgress(progress),
      FLimits(limits) {}

FileTransferRun::~FileTransferRun() = default;

void FileTransferRun::Fail(const std::string& cause) const {
    throw TFileTransferError(FUpload, FCid, FPath, cause, FDone);
}

void FileTransferRun::FailMoving(const std::exception& error) const {
    // A read that ran out of time leaves the socket connected; every other failure ends it.
    if (FSocket && FSocket->Connected())
        Fail("seit " + std::to_string(FLimits.idle.count()) + " ms kein Byte, nach " +
             Bytes(FDone, FTotal) + " (" + error.what() + ")");
    Fail("die Verbindung endete nach " + Bytes(FDone, FTotal) + " (" + error.what() + ")");
}

void FileTransferRun::Advanced(std::uint64_t bytes) {
    FDone += bytes;
    if (FProgress) FProgress(FDone, FTotal);
}

void FileTransferRun::Open(const std::vector<std::string>& hosts, std::uint16_t port,
                           std::string_view key) {
    // The server forgets a key it is not shown within a few seconds: the hosts are tried one
    // after the other at once, each within the connect time-out.
    std::string failures;
    for (const std::string& host : hosts) {
        auto socket = std::make_unique<Socket>(host, port);
        try {
            socket->Connect(FLimits.connect);
            FSocket = std::move(socket);
            break;
        } catch (const TConnectionError& error) {
            if (!failures.empty()) failures += "; ";
            failures += error.what();
        }
    }
    if (!FSocket) Fail("keine Verbindung zum Übertragungsport (" + failures + ")");
    try {
        FSocket->Write(key, FLimits.idle);
    } catch (const TConnectionError& error) {
        FailMoving(error);
    }
    FBuffer = std::make_unique<char[]>(kPieceBytes);
    if (FProgress) FProgress(FDone, FTotal);
}

void FileTransferRun::Receive(const std::function<void(std::string_view)>& sink) {
    while (FDone < FTotal) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, FTotal - FDone));
        std::size_t got = 0;
        try {
            got = FSocket->ReadSome({FBuffer.get(), want}, FLimits.idle);
        } catch (const TConnectionError& error) {
            FailMoving(error);
        }
        sink(std::string_view(FBuffer.get(), got));
        Advanced(got);
    }
    // The server ends the stream after the file; a byte more means the size was not the file's.
    // A server that keeps the connection open after all the bytes leaves nothing in doubt.
    try {
        std::array<char, 1> extra{};
        if (FSocket->ReadSome(extra, FLimits.idle) > 0)
            Fail("der Server sandte mehr als die angekündigten " + std::to_string(FTotal) +
                 " Bytes");
    } catch (const TConnectionError&) {
    }
}

bool FileTransferRun::Send(const std::function<std::size_t(std::span<char>)>& source,
                           std::uint64_t skip) {
    for (std::uint64_t skipped = 0; skipped < skip;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, skip - skipped));
        const std::size_t got = source({FBuffer.get(), want});
        if (got == 0 || got > want)
            Fail("die Quelle endete vor den " + std::to_string(skip) +
                 " Bytes, die der Server schon hat");
        skipped += got;
    }
    while (FDone < FTotal) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, FTotal - FDone));
        const std::size_t got = source({FBuffer.get(), want});
        if (got == 0) Fail("die Quelle endete nach " + Bytes(FDone, FTotal));
        if (got > want) Fail("die Quelle gab mehr Bytes, als Platz hatten");
        try {
            FSocket->Write({FBuffer.get(), got}, FLimits.idle);
        } catch (const TConnectionError& error) {
            FailMoving(error);
        }
        Advanced(got);
    }
    // The server ends the connection once it has the file; our end of sending tells it that
    // nothing more comes.
    FSocket->ShutdownSend();
    try {
        for (;;) FSocket->ReadSome({FBuffer.get(), kPieceBytes}, FLimits.idle);
    } catch (const TConnectionError& error) {
        if (FSocket->Connected()) return false;
        if (!FSocket->PeerEnded())
            Fail("die Verbindung brach nach allen " + std::to_string(FTotal) + " Bytes ab (" +
                 error.what() + ")");
    }
    return true;
}

}  // namespace quorvell
