#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvell {

class Socket;

// The hosts to try for the transfer connection, in order, as Socket takes them: the addresses
// the set-up reply names in `ip` (comma separated), IPv6 ones in brackets; the query's own host
// in place of an address that only says "any" (0.0.0.0, ::), and when `ip` names none.
std::vector<std::string> TransferHosts(std::string_view ip, const std::string& queryHost);

// One file on its way over the transfer port: where it belongs, for the messages, and how far
// it got. Every failure throws TFileTransferError naming the channel, the file and the cause.
class FileTransferRun {
public:
    using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

    struct Limits {
        std::chrono::milliseconds connect;
        std::chrono::milliseconds idle;  // without a byte moving; 0: no limit
    };

    // `done`: where the bytes start (a resume); `total`: the file's size.
    FileTransferRun(bool upload, std::int64_t cid, const std::string& path, std::uint64_t done,
                    std::uint64_t total, const Progress& progress, Limits limits);
    ~FileTransferRun();
    FileTransferRun(const FileTransferRun&) = delete;
    FileTransferRun& operator=(const FileTransferRun&) = delete;

    // Connects to the first of `hosts` that takes the connection and sends the key.
    void Open(const std::vector<std::string>& hosts, std::uint16_t port, std::string_view key);
    // Download: hands exactly the rest of the file to `sink`, then waits for the server's end
    // of the stream, so that a byte too many is noticed.
    void Receive(const std::function<void(std::string_view)>& sink);
    // Upload: reads past the first `skip` bytes of `source` (those the server kept), sends
    // exactly the rest of the file from it, then waits for the server to end
    // the connection. True when it ended it cleanly, false when it said nothing within the
    // time-out (the caller looks whether the file arrived).
    bool Send(const std::function<std::size_t(std::span<char>)>& source, std::uint64_t skip);

    std::uint64_t Done() const { return FDone; }
    [[noreturn]] void Fail(const std::string& cause) const;

private:
    // The socket's failure, with how far the file got.
    [[noreturn]] void FailMoving(const std::exception& error) const;
    void Advanced(std::uint64_t bytes);

    bool FUpload;
    std::int64_t FCid;
    const std::string& FPath;
    std::uint64_t FDone;
    std::uint64_t FTotal;
    const Progress& FProgress;
    Limits FLimits;
    std::unique_ptr<Socket> FSocket;
    std::unique_ptr<char[]> FBuffer;
};

}  // namespace quorvell
