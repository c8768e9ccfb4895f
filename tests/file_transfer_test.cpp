// The library's file transfer against the simulator over real TCP: set-up on the query
// connection (raw or SSH), the bytes over the transfer port.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QuorvellTS3A.h"
#include "files.h"
#include "files_sim.h"

namespace quorvell::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::uint64_t kLarge = 100ull << 20;
// The simulator keeps an upload in memory, and more of it only takes longer.
constexpr std::uint64_t kLargeUpload = 32ull << 20;

const std::string kWorld =
    "login serveradmin quorvell-demo\n"
    "server virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online\n"
    "channel 1 1 Lobby\n"
    "channel 1 2 Dateien\n"
    "channel 1 3 Leer\n"
    "file 1 2 /empty.bin @0\n"
    "file 1 2 /one.txt x\n"
    "file 1 2 /grüße\\s🎧.txt Zeile\\s1\\nZeile\\s2\\p|\n"
    "file 1 2 /k.bin @1000\n"
    "file 1 2 /large.bin @" +
    std::to_string(kLarge) +
    "\n"
    "file 1 2 /docs/a.txt A\n"
    "file 1 2 /docs/sub/deep.txt tief\n"
    "folder 1 2 /docs/leer\n"
    "folder 1 2 /neu\n";

// Collects every piece the callback receives into one string and checks that the returned byte
// count matches what the callback was actually given.
std::string DownloadToString(TQuorvellTS3& client, std::int64_t cid, const std::string& path,
                             const TFileTransferOptions& options = {}) {
    std::string bytes;
    const std::uint64_t got = client.FileDownload(
        cid, "", path, [&](std::string_view piece) { bytes.append(piece); }, options);
    EXPECT_EQ(got, bytes.size());
    return bytes;
}

// Passes the string's size as the length to send; the true flag lets the /one.txt case replace a
// file that already exists.
void UploadString(TQuorvellTS3& client, std::int64_t cid, const std::string& path,
                  const std::string& content, const TFileTransferOptions& options = {}) {
    std::istringstream source(content);
    client.FileUpload(cid, "", path, source, content.size(), true, options);
}

// Each case expects the file's bytes from seekpos to its end, and progress must open at (seekpos,
// whole size) and close at (whole size, whole size). Even an empty remainder must report progress:
// /one.txt from 1 yields "" with (1, 1) both first and last.
TEST(FileTransfer, DownloadsByteForByteFromAnyPosition) {
    FilesSim sim(kWorld);
    auto client = sim.Client();
    struct Case {
        std::string path;
        std::string whole;
        std::uint64_t seekpos = 0;
    };
    // Both /k.bin from 999 and /one.txt from 1 start at or near the last byte, covering a seek
    // that leaves one byte or none.
    const Case cases[] = {
        {"/empty.bin", ""},
        {"/one.txt", "x"},
        {"/one.txt", "x", 1},
        {"/grüße 🎧.txt", "Zeile 1\nZeile 2||"},
        {"/grüße 🎧.txt", "Zeile 1\nZeile 2||", 8},
        {"/docs/sub/deep.txt", "tief"},
        {"/k.bin", Generated(1000), 999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " from " + std::to_string(c.seekpos));
        std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
        TFileTransferOptions options;
        options.seekpos = c.seekpos;
        options.progress = [&](std::uint64_t done, std::uint64_t total) {
            progress.emplace_back(done, total);
        };
        EXPECT_EQ(DownloadToString(*client, 2, c.path, options), c.whole.substr(c.seekpos));
        ASSERT_FALSE(progress.empty());
        // The total reported is the whole file's size, not the remainder after the seek.
        EXPECT_EQ(progress.front(), std::make_pair(std::uint64_t{c.seekpos}, c.whole.size()));
        EXPECT_EQ(progress.back(), std::make_pair(std::uint64_t{c.whole.size()}, c.whole.size()));
    }
    // The stream form writes the same bytes.
    std::ostringstream stream;
    // "Zeile 1\nZeile 2||" is 7 + 1 + 7 + 2 = 17 bytes.
    EXPECT_EQ(client->FileDownload(2, "", "/grüße 🎧.txt", stream), 17u);
    EXPECT_EQ(stream.str(), "Zeile 1\nZeile 2||");
}

// A large file in pieces, compared as it comes and never held whole; the second run resumes it
// in its middle.
TEST(FileTransfer, DownloadsALargeFileInPiecesAndResumesIt) {
    FilesSim sim(kWorld);
    auto client = sim.Client();
    // The second start, kLarge / 2 + 3, is an odd offset in the middle of the file.
    for (const std::uint64_t seekpos : {std::uint64_t{0}, kLarge / 2 + 3}) {
        SCOPED_TRACE(seekpos);
        std::uint64_t at = seekpos, calls = 0, lastDone = 0;
        bool same = true, rising = true;
        std::string expected;
        TFileTransferOptions options;
        options.seekpos = seekpos;
        options.progress = [&](std::uint64_t done, std::uint64_t total) {
            // rising stays true only while done never goes down and total always names the full
            // 100 MiB.
            rising = rising && done >= lastDone && total == kLarge;
            lastDone = done;
            ++calls;
        };
        const std::uint64_t got = client->FileDownload(
            2, "", "/large.bin",
            [&](std::string_view piece) {
                // The one buffer is resized to each piece and refilled with the generated bytes at
                // offset at, so memory never grows past one piece.
                expected.resize(piece.size());
                sim::GeneratedFileBytes(kLarge, at, expected.data(), expected.size());
                same = same && piece == expected;
                at += piece.size();
            },
            options);
        EXPECT_TRUE(same);
        EXPECT_EQ(at, kLarge);
        // The return value counts only the bytes sent after seekpos, while at ends at kLarge.
        EXPECT_EQ(got, kLarge - seekpos);
        EXPECT_TRUE(rising);
        EXPECT_EQ(lastDone, kLarge);
        EXPECT_GT(calls, 2u);  // as it goes, not once at the end
    }
}

TEST(FileTransfer, UploadsByteForByteAndTheServerGivesThemBack) {
    FilesSim sim(kWorld);
    auto client = sim.Client();
    struct Case {
        std::string path;
        std::string content;
    };
    // Mixed(3 << 20) is 3 MiB covering every byte value, including the protocol's line ends and
    // escapes, under a name with a blank and non-ASCII characters.
    const Case cases[] = {
        {"/neu/leer.bin", ""},
        {"/neu/ein.txt", "!"},
        {"/neu/grüße 🎧.bin", Mixed(3 << 20)},
        {"/one.txt", "ersetzt"},  // over a file that is there, with overwrite
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        UploadString(*client, 2, c.path, c.content);
        EXPECT_EQ(DownloadToString(*client, 2, c.path), c.content);
    }
    // A large upload from a source that makes its bytes as asked, never holding them whole.
    std::uint64_t made = 0;
    // The callback fills at most into.size() bytes from offset made and returns how many it wrote;
    // with false, no existing file may be replaced, and /neu/large.bin is new.
    client->FileUpload(
        2, "", "/neu/large.bin",
        [&](std::span<char> into) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), kLargeUpload - made));
            sim::GeneratedFileBytes(kLargeUpload, made, into.data(), n);
            made += n;
            return n;
        },
        kLargeUpload, false);
    EXPECT_EQ(made, kLargeUpload);
    TFtGetFileInfoResponse info;
    client->FtGetFileInfo(2, "/neu/large.bin", info);
    // The server reports the stored size as the single element of info.size.
    EXPECT_THAT(info.size, ElementsAre(static_cast<std::int64_t>(kLargeUpload)));
    TFileTransferOptions tail;
    // Reading back only the last 4096 bytes checks the end of the upload against the generated
    // pattern without downloading all 32 MiB.
    tail.seekpos = kLargeUpload - 4096;
    EXPECT_EQ(DownloadToString(*client, 2, "/neu/large.bin", tail),
              Generated(kLargeUpload, kLargeUpload - 4096));
}

// An upload cut short on the first try; the resume sends only what the server lacks, from a
// stream wound forward or from a source read past those bytes.
TEST(FileTransfer, ResumesAnUploadCutShort) {
    const std::string content = Mixed(1 << 20);
    for (const bool fromStream : {true, false}) {
        SCOPED_TRACE(fromStream ? "stream" : "function");
        // In the same simulator, the resumed upload below goes through after the first one is cut.
        FilesSim sim(kWorld, {"--ft-fault", "close-mid-file#1"});
        auto client = sim.Client();
        // The cut upload must throw a TFileTransferError marked as an upload; a normal return
        // would mean a partial file passed as complete.
        try {
            UploadString(*client, 2, "/teil.bin", content);
            ADD_FAILURE() << "the cut upload passed for complete";
        } catch (const TFileTransferError& e) {
            EXPECT_TRUE(e.Upload);
        }
        std::uint64_t firstDone = 0;
        TFileTransferOptions options;
        // resume is set and overwrite is false, so the upload continues the server's partial copy
        // rather than replacing it.
        options.resume = true;
        options.progress = [&](std::uint64_t done, std::uint64_t) {
            // Records only the first progress value, which under resume is the size the server
            // already holds.
            if (firstDone == 0) firstDone = done;
        };
        if (fromStream) {
            std::istringstream source(content);
            client->FileUpload(2, "", "/teil.bin", source, content.size(), false, options);
        } else {
            // The function source is read from offset 0, and the library discards what the server
            // already has, so at still reaches content.size().
            std::size_t at = 0;
            client->FileUpload(
                2, "", "/teil.bin",
                [&](std::span<char> into) {
                    const std::size_t n = std::min(into.size(), content.size() - at);
                    std::copy_n(content.data() + at, n, into.data());
                    at += n;
                    return n;
                },
                content.size(), false, options);
            EXPECT_EQ(at, content.size());
        }
        // With 1 MiB of content, the first half is 524288 bytes.
        EXPECT_EQ(firstDone, content.size() / 2);  // the server kept the first half
        EXPECT_EQ(DownloadToString(*client, 2, "/teil.bin"), content);
    }
}

// Every way a transfer port can break a download: an error that names channel, file and cause,
// and how far the bytes got; never a return that would pass for the whole file.
TEST(FileTransfer, ABrokenDownloadIsAnErrorNamingFileChannelAndCause) {
    struct Case {
        std::vector<std::string> args;
        std::string cause;
        std::uint64_t done;
    };
    const Case cases[] = {
        {{"--ft-fault", "close-mid-file"}, "die Verbindung endete nach 500 von 1000 Bytes", 500},
        {{"--ft-fault", "missing-bytes"}, "die Verbindung endete nach 999 von 1000 Bytes", 999},
        {{"--ft-fault", "extra-bytes"}, "mehr als die angekündigten 1000 Bytes", 1000},
        {{"--ft-fault", "stall"}, "seit 300 ms kein Byte, nach 500 von 1000 Bytes", 500},
        // The set-up reply comes only after the key is stale: the server takes it for none.
        {{"--delay", "100", "--ft-key-timeout", "20"}, "nach 0 von 1000 Bytes", 0},
        {{"--ft-ip", "127.0.0.2"}, "keine Verbindung zum Übertragungsport", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        FilesSim sim(kWorld, c.args);
        auto client = sim.Client();
        // This time-out bounds the stall case, so the test ends after 300 ms instead of hanging.
        client->SetTimeout(300);
        std::string got;
        try {
            client->FileDownload(2, "", "/k.bin", [&](std::string_view p) { got.append(p); });
            ADD_FAILURE() << "no error";
        } catch (const TFileTransferError& e) {
            EXPECT_FALSE(e.Upload);
            EXPECT_EQ(e.Cid, 2);
            EXPECT_EQ(e.Path, "/k.bin");
            EXPECT_THAT(e.Cause, HasSubstr(c.cause));
            EXPECT_EQ(e.Done, c.done);
            // what() lists the channel, file and cause on lines joined by "\r\n".
            EXPECT_THAT(e.what(), HasSubstr("Kanal: 2\r\nDatei: /k.bin\r\nGrund: " + e.Cause));
        }
        // The sink must have received exactly the first Done bytes of the file, and nothing past
        // them.
        EXPECT_EQ(got, Generated(1000).substr(0, c.done));
    }
}

TEST(FileTransfer, AnUploadTheServerDidNotKeepWholeIsAnError) {
    struct Case {
        std::vector<std::string> args;
        std::string cause;
    };
    // 8 MiB: with more data than the socket buffers hold, the fault hits while the client is still
    // writing. The 1000-byte size can be fully written before it.
    const std::size_t large = 8 << 20;  // more than socket buffers hold
    // An empty cause matches any text, so for those faults only Upload, Cid, Path and Done are
    // checked.
    const Case cases[] = {
        {{"--ft-fault", "close-mid-file"}, ""},
        {{"--ft-fault", "stall"}, ""},
        {{"--delay", "100", "--ft-key-timeout", "20"},
         "führt die Datei nach der Übertragung nicht"},
        {{"--ft-ip", "127.0.0.2"}, "keine Verbindung zum Übertragungsport"},
    };
    for (const auto& c : cases) {
        for (const std::size_t size : {std::size_t{1000}, large}) {
            SCOPED_TRACE(c.args.front() + " " + c.args[1] + " " + std::to_string(size));
            FilesSim sim(kWorld, c.args);
            auto client = sim.Client();
            client->SetTimeout(300);
            try {
                UploadString(*client, 2, "/neu/u.bin", Mixed(size));
                ADD_FAILURE() << "no error";
            } catch (const TFileTransferError& e) {
                EXPECT_TRUE(e.Upload);
                EXPECT_EQ(e.Cid, 2);
                EXPECT_EQ(e.Path, "/neu/u.bin");
                EXPECT_THAT(e.Cause, HasSubstr(c.cause));
                // Done may not exceed the size sent.
                EXPECT_LT(e.Done, size + 1);
            }
            // The longer time-out lets the info query itself complete; its error shows the server
            // kept no file under that path.
            client->SetTimeout(5000);
            TFtGetFileInfoResponse info;
            EXPECT_THROW(client->FtGetFileInfo(2, "/neu/u.bin", info), TTS3Error);
        }
    }
}

// A stream buffer that gives `good` bytes and then fails, as a disk with a bad sector does.
class FailingSource : public std::streambuf {
public:
    // The get area holds exactly good bytes of 'a'; once they are consumed, the next read calls
    // underflow.
    explicit FailingSource(std::size_t good) : FBytes(good, 'a') {
        setg(FBytes.data(), FBytes.data(), FBytes.data() + FBytes.size());
    }

protected:
    // Throwing instead of returning eof makes the read fail with an exception, which the library
    // must report as a source-stream error.
    int_type underflow() override { throw std::runtime_error("bad sector"); }

private:
    std::string FBytes;
};

TEST(FileTransfer, ALocalStreamThatFailsIsAnErrorNamingIt) {
    FilesSim sim(kWorld);
    auto client = sim.Client();
    // A default-constructed ofstream has no file open, so every write into it fails.
    std::ofstream notOpen;
    try {
        client->FileDownload(2, "", "/k.bin", notOpen);
        ADD_FAILURE() << "no error";
    } catch (const TFileTransferError& e) {
        EXPECT_THAT(e.Cause, HasSubstr("Zielstrom"));
        EXPECT_EQ(e.Done, 0u);
    }
    FailingSource buffer(400000);
    std::istream failing(&buffer);
    try {
        // The declared length of 1000000 exceeds the 400000 bytes the stream can give.
        client->FileUpload(2, "", "/neu/f.bin", failing, 1000000, false);
        ADD_FAILURE() << "no error";
    } catch (const TFileTransferError& e) {
        EXPECT_THAT(e.Cause, HasSubstr("Quellstrom"));
        EXPECT_GE(e.Done, 262144u);  // the whole pieces read before the failure were sent
        // Done can never exceed what the stream delivered before it failed.
        EXPECT_LE(e.Done, 400000u);
    }
    TFtGetFileInfoResponse info;
    EXPECT_THROW(client->FtGetFileInfo(2, "/neu/f.bin", info), TTS3Error);
    EXPECT_EQ(DownloadToString(*client, 2, "/one.txt"), "x");  // the client goes on
}

// The reply's ip: the query's host where it names none, the first address that takes the
// connection where it names several.
TEST(FileTransfer, ConnectsWhereTheReplyPoints) {
    // The cases cover no ip, the unspecified address, a single address, a list whose first entry
    // refuses with a blank after the comma, and a list of unspecified IPv4 and IPv6 addresses.
    // Each must still lead to the file.
    for (const std::string ip :
         {"", "0.0.0.0", "127.0.0.1", "127.0.0.2, 127.0.0.1", "0.0.0.0,::"}) {
        SCOPED_TRACE("ip=" + ip);
        FilesSim sim(kWorld, {"--ft-ip", ip});
        auto client = sim.Client();
        EXPECT_EQ(DownloadToString(*client, 2, "/one.txt"), "x");
    }
}

// Binding a TCP socket to ::1 with port 0 succeeds only where the machine has an IPv6 loopback.
// The socket is closed whatever the result.
bool HasIpv6Loopback() {
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Listens on [::1]:port and passes one connection's bytes both ways to 127.0.0.1:port: the
// simulator's transfer port, reached over IPv6.
class Ipv6Relay {
public:
    // Binds [::1] on the same port number as the simulator's IPv4 transfer port, so a client sent
    // to "::1" with that port reaches the relay. The thread starts after listen, so a connection
    // that arrives early waits in the backlog.
    explicit Ipv6Relay(std::uint16_t port) : FListener(socket(AF_INET6, SOCK_STREAM, 0)) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(port);
        if (bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(FListener, 1) != 0)
            throw std::runtime_error("cannot listen on [::1]");
        FThread = std::thread([this, port] { Relay(port); });
    }
    // Relay's poll ends either through this shutdown or at its 20 s limit. Joining before close
    // keeps the thread from using a closed descriptor.
    ~Ipv6Relay() {
        shutdown(FListener, SHUT_RDWR);
        FThread.join();
        close(FListener);
    }
    // Atomic because the relay thread sets it while the test thread reads it.
    bool Used() const { return FUsed; }

private:
    void Relay(std::uint16_t port) {
        pollfd waiting{FListener, POLLIN, 0};
        if (poll(&waiting, 1, 20000) <= 0) return;
        const int client = accept(FListener, nullptr, nullptr);
        if (client < 0) return;
        FUsed = true;
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            // up captures client and server by reference; the join below keeps them alive until it
            // finishes.
            std::thread up([&] { Pump(client, server); });
            Pump(server, client);
            up.join();
        }
        close(server);
        close(client);
    }
    // Copies until 20 s pass with no data, end of stream, an error, or a short send. It then
    // half-closes to, so the peer sees the end while the other direction keeps running.
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE.
    static void Pump(int from, int to) {
        char chunk[65536];
        for (;;) {
            pollfd readable{from, POLLIN, 0};
            if (poll(&readable, 1, 20000) <= 0) break;
            const ssize_t n = recv(from, chunk, sizeof chunk, 0);
            if (n <= 0 || send(to, chunk, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
        }
        shutdown(to, SHUT_WR);
    }

    int FListener;
    std::atomic<bool> FUsed{false};
    std::thread FThread;
};

TEST(FileTransfer, ReachesAnIpv6TransferAddressInBrackets) {
    if (!HasIpv6Loopback()) GTEST_SKIP() << "no ::1 on this machine";
    FilesSim sim(kWorld, {"--ft-ip", "::1"});
    // Created before the client, so it is already listening when the download connects.
    Ipv6Relay relay(sim.TransferPort());
    auto client = sim.Client();
    EXPECT_EQ(DownloadToString(*client, 2, "/grüße 🎧.txt"), "Zeile 1\nZeile 2||");
    // Confirms the bytes travelled through [::1] rather than a direct IPv4 connection.
    EXPECT_TRUE(relay.Used());
}

// Over SSH the set-up goes through the SSH channel; the bytes over the plain transfer port of
// the SSH server's host.
TEST(FileTransfer, WorksWhenTheQueryGoesOverSsh) {
    FilesSim sim(kWorld, {}, SimFronts::kPlainAndSsh);
    TConnectOptions options;
    options.Transport = TTransportKind::Ssh;
    options.Host = "127.0.0.1";
    options.Port = sim.Sim().SshPort();
    // Pins the simulator's host key, so the SSH connection accepts only that server.
    options.HostKey = {sim.Sim().Fingerprint()};
    TQuorvellTS3 client(options);
    client.Login("serveradmin", "quorvell-demo");
    client.Use(1, false);
    // Mixed bytes contain line ends and escapes; any of them leaking onto the SSH query channel
    // would put the keep-alive below out of step.
    const std::string content = Mixed(300000);
    UploadString(client, 2, "/neu/ssh.bin", content);
    EXPECT_EQ(DownloadToString(client, 2, "/neu/ssh.bin"), content);
    client.SendKeepAlive();  // the query connection is still in step
}

TEST(FileTransfer, ListsAChannelsFilesFolderByFolder) {
    FilesSim sim(kWorld);
    auto client = sim.Client();
    // Folders are shown with a trailing "/" and files with their size, so one string checks the
    // path, the kind and the size.
    const auto names = [](const std::vector<TFileEntry>& entries) {
        std::vector<std::string> shown;
        for (const TFileEntry& e : entries)
            shown.push_back(e.FullPath() + (e.folder ? "/" : " " + std::to_string(e.size)));
        return shown;
    };
    // A recursive listing places a subfolder's contents right after it and before its next
    // sibling. The non-recursive call below leaves deep.txt out, and "/docs/" gives the same
    // entries as "/docs".
    EXPECT_THAT(names(client->FileList(2, "", "/docs", true)),
                ElementsAre("/docs/a.txt 1", "/docs/sub/", "/docs/sub/deep.txt 4", "/docs/leer/"));
    EXPECT_THAT(names(client->FileList(2, "", "/docs/", false)),
                ElementsAre("/docs/a.txt 1", "/docs/sub/", "/docs/leer/"));
    const auto all = client->FileList(2, "", "/", true);
    // 11 entries: seven files, plus the folders /docs, /docs/sub, /docs/leer and /neu.
    EXPECT_EQ(all.size(), 11u);
    for (const TFileEntry& e : all) EXPECT_EQ(e.cid, 2);
    // An empty folder and a channel without files both give an empty list, while a missing path
    // throws.
    EXPECT_TRUE(client->FileList(2, "", "/docs/leer", true).empty());
    EXPECT_TRUE(client->FileList(3, "", "/", true).empty());  // a channel without files
    EXPECT_THROW(client->FileList(2, "", "/fehlt", true), TTS3Error);
}

}  // namespace
}  // namespace quorvell::testing
