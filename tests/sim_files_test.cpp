// The simulator's files over real TCP: the set-up commands through the library, the transfer
// port through a bare socket, as a client's own transfer code would speak to it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QuorvellTS3A.h"
#include "codec.h"
#include "files.h"
#include "files_sim.h"
#include "world.h"

namespace quorvell::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

// 100 × 2^20 = 104,857,600 bytes. That is big enough that the streaming test checks each piece as
// it arrives instead of holding the whole file.
constexpr std::uint64_t k100MiB = 100ull << 20;

// Channel 2 holds the files of the tests; channel 0 the icons and avatars.
const std::string kFilesWorld =
    "login serveradmin quorvell-demo\n"
    "server virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online\n"
    "channel 1 1 Lobby\n"
    "channel 1 2 Dateien\\s–\\sGrüße\n"
    "file 1 2 /empty.bin @0\n"
    "file 1 2 /one.txt x\n"
    "file 1 2 /grüße\\s🎧.txt Zeile\\s1\\nZeile\\s2\\p|\n"
    "file 1 2 /big.bin @" +
    std::to_string(k100MiB) +
    "\n"
    "file 1 2 /docs/sub/deep.txt tief\n"
    "folder 1 2 /leer\n"
    "file 1 0 /icons/icon_123 @300\n"
    "file 1 0 /avatar_dXNlcg== @1000\n";

// The transfer connection: a bare socket to the port a set-up named.
class TransferSocket {
public:
    // Opens a blocking TCP socket to the loopback address and connects it at once. A refused
    // connection throws, so a test fails before it sends a key.
    explicit TransferSocket(std::uint16_t port, int readTimeoutSeconds = 5)
        : FFd(socket(AF_INET, SOCK_STREAM, 0)) {
        // SO_RCVTIMEO makes each recv give up after this many seconds of silence. ReadToEnd then
        // returns false, which is how the tests tell a stalled stream from one the simulator
        // ended.
        timeval limit{readTimeoutSeconds, 0};
        setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // htons/htonl put the port and address into network byte order, as sockaddr_in requires.
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to the transfer port");
    }
    // Closing ends both directions. A test that opens the socket in its own block has the transfer
    // finished and seen by the simulator when the block ends.
    ~TransferSocket() { close(FFd); }

    // Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a reset
    // connection into a failed call (false here) instead of a SIGPIPE that would end the test
    // process.
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads until the stream ends (true) or the read time-out passes in silence (false),
    // handing each piece to `sink`.
    template <class Sink>
    bool ReadToEnd(Sink&& sink) {
        // 64 KiB per recv. ReadToEnd hands each piece to the sink as it comes, so a 100 MiB
        // download never sits in memory whole.
        char chunk[1 << 16];
        for (;;) {
            const ssize_t n = recv(FFd, chunk, sizeof chunk, 0);
            // A return of 0 is the peer's orderly close. A negative return covers both the receive
            // time-out and a reset, and both count as not ended.
            if (n == 0) return true;
            if (n < 0) return false;
            sink(std::string_view(chunk, static_cast<std::size_t>(n)));
        }
    }

    // Half-closes the socket. The simulator sees the upload's end while the test can still read
    // until the simulator closes its side.
    void EndSending() { shutdown(FFd, SHUT_WR); }

private:
    int FFd;
};

// What a download got, and whether the stream ended by the simulator's close (true) or by read
// time-out or error (false).
struct Received {
    std::string bytes;
    bool ended = false;  // the simulator ended the stream
};

// Connects, sends the key with nothing after it, and collects everything until close or time-out.
// If the key cannot be sent, it returns no bytes with ended false.
Received Download(std::uint16_t port, const std::string& key, int readTimeoutSeconds = 5) {
    TransferSocket socket(port, readTimeoutSeconds);
    Received received;
    if (!socket.Send(key)) return received;
    received.ended =
        socket.ReadToEnd([&](std::string_view piece) { received.bytes.append(piece); });
    return received;
}

// Each case asks for a file at an offset and expects exactly the bytes from that offset to its
// end, followed by the simulator closing the stream.
TEST(SimFiles, DownloadsEveryFileByteForByteFromItsSeekPosition) {
    FilesSim files(kFilesWorld);
    auto client = files.Client();
    struct Case {
        std::int64_t cid;
        std::string path;
        std::string content;  // empty with `generated`
        std::uint64_t generated = 0;
        std::int64_t seekpos = 0;
    };
    const Case cases[] = {
        {2, "/empty.bin", ""},
        {2, "/one.txt", "x"},
        {2, "/grüße 🎧.txt", "Zeile 1\nZeile 2||"},
        {2, "/grüße 🎧.txt", "Zeile 1\nZeile 2||", 0, 8},
        {2, "/grüße 🎧.txt", "Zeile 1\nZeile 2||", 0, 17},
        {2, "/docs/sub/deep.txt", "tief"},
        {0, "/icons/icon_123", "", 300},
        {0, "/avatar_dXNlcg==", "", 1000, 999},
    };
    // Every call gets the next client id, 1 to 8, and the reply must echo the one it was given.
    std::uint16_t clientftfid = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " from " + std::to_string(c.seekpos));
        TFtInitDownloadResponse init;
        client->FtInitDownload(clientftfid, c.path, c.cid, c.seekpos, init);
        // Files written as "@N" in the world hold N generated bytes, so the expected content is
        // rebuilt with Generated(N).
        const std::string whole = c.generated ? Generated(c.generated) : c.content;
        EXPECT_EQ(init.clientftfid, clientftfid++);
        EXPECT_EQ(init.size, static_cast<std::int64_t>(whole.size()));
        EXPECT_EQ(init.ip, "0.0.0.0");
        ASSERT_EQ(init.ftkey.size(), sim::TransferKeys::kKeySize);
        const Received received = Download(init.port, init.ftkey);
        EXPECT_TRUE(received.ended);
        // Worked edges: seekpos 17 on the 17-byte "Zeile 1\nZeile 2||" gives an empty but ended
        // stream; seekpos 999 on the 1000-byte avatar gives its last byte only.
        EXPECT_EQ(received.bytes, whole.substr(static_cast<std::size_t>(c.seekpos)));
    }
}

// 100 MiB of generated content, compared piece by piece as it comes: neither side holds it.
TEST(SimFiles, DownloadsALargeGeneratedFileAndResumesItsSecondHalf) {
    FilesSim files(kFilesWorld);
    auto client = files.Client();
    // The second pass starts at 50 MiB + 3, an offset off any power-of-two boundary, so resuming
    // is checked mid-block as well.
    for (const std::uint64_t seekpos : {std::uint64_t{0}, k100MiB / 2 + 3}) {
        SCOPED_TRACE(seekpos);
        TFtInitDownloadResponse init;
        client->FtInitDownload(1, "/big.bin", 2, static_cast<std::int64_t>(seekpos), init);
        EXPECT_EQ(init.size, static_cast<std::int64_t>(k100MiB));
        TransferSocket socket(init.port);
        ASSERT_TRUE(socket.Send(init.ftkey));
        std::uint64_t at = seekpos;
        bool same = true;
        std::string expected;
        const bool ended = socket.ReadToEnd([&](std::string_view piece) {
            // The buffer is resized to each piece and refilled with the generated bytes for that
            // same offset. This keeps memory at one piece whatever the file's size.
            expected.resize(piece.size());
            sim::GeneratedFileBytes(k100MiB, at, expected.data(), expected.size());
            // Once one piece differs, `same` stays false, but reading goes on so that `at` still
            // counts every byte received.
            same = same && piece == expected;
            at += piece.size();
        });
        EXPECT_TRUE(ended);
        EXPECT_TRUE(same);
        // The stream must end exactly at the file's size: a short or overlong transfer fails here
        // even when every piece matched.
        EXPECT_EQ(at, k100MiB);
    }
    // The same size always gives the same bytes; another size other bytes.
    EXPECT_EQ(Generated(4096), Generated(4096));
    // Only the first 64 bytes are compared: sizes 4096 and 4097 must already differ there, so the
    // size seeds the content.
    EXPECT_NE(Generated(4096).substr(0, 64), Generated(4097).substr(0, 64));
}

TEST(SimFiles, KeepsAnUploadSoThatADownloadGivesItBack) {
    FilesSim files(kFilesWorld);
    auto client = files.Client();
    struct Case {
        std::string path;
        std::string content;
    };
    const Case cases[] = {
        {"/neu/leer.bin", ""},
        {"/neu/ein.txt", "!"},
        {"/neu/mixed.bin", Mixed(3 << 20)},
        {"/one.txt", "ersetzt"},  // over a file of the world, with overwrite
    };
    // The folder must exist first, because an upload into a missing folder is refused.
    client->FtCreateDir(2, "", "/neu");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TFtInitUploadResponse init;
        // Arguments after the size are overwrite (true) and resume (false). Overwrite lets the
        // last case replace the world's /one.txt.
        client->FtInitUpload(7, c.path, 2, static_cast<std::int64_t>(c.content.size()), true,
                             false, init);
        // A fresh upload starts at offset 0. Only a resume reports a later seekpos.
        EXPECT_EQ(init.seekpos, 0);
        {
            TransferSocket socket(init.port);
            // The key and the file's content go out as one stream: the simulator takes the first
            // bytes as the key and the rest as the upload.
            ASSERT_TRUE(socket.Send(init.ftkey + c.content));
            socket.EndSending();
            // The simulator closes after taking the whole upload. A time-out here would mean it
            // still waited for bytes.
            EXPECT_TRUE(socket.ReadToEnd([](std::string_view) {}));
        }
        TFtInitDownloadResponse down;
        client->FtInitDownload(8, c.path, 2, 0, down);
        EXPECT_EQ(down.size, static_cast<std::int64_t>(c.content.size()));
        EXPECT_EQ(Download(down.port, down.ftkey).bytes, c.content);
    }
    TFtGetFileListResponse list;
    client->FtGetFileList(2, "/neu", list);
    // The listing keeps upload order. The replaced /one.txt lives in "/" and so is absent.
    EXPECT_THAT(list.name, ElementsAre("leer.bin", "ein.txt", "mixed.bin"));
    EXPECT_THAT(list.size, ElementsAre(0, 1, 3 << 20));
}

TEST(SimFiles, RefusesUploadsThatWouldLoseOrMisplaceAFile) {
    FilesSim files(kFilesWorld);
    auto client = files.Client();
    struct Case {
        std::string name;
        std::string path;
        bool overwrite, resume;
        std::int64_t status;
    };
    const Case cases[] = {
        {"existing file without overwrite", "/one.txt", false, false, 2050},
        {"a folder's name", "/leer", true, false, 2050},
        {"overwrite and resume together", "/x.txt", true, true, 2056},
        {"a folder that does not exist", "/fehlt/x.txt", false, false, 2054},
        {"no file name", "/", false, false, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFtInitUploadResponse init;
        // A sentinel. A refused upload must throw without filling any part of the response.
        init.ftkey = "unchanged";
        try {
            client->FtInitUpload(1, c.path, 2, 10, c.overwrite, c.resume, init);
            ADD_FAILURE() << "no error";
        } catch (const TTS3FtInitError& e) {
            EXPECT_EQ(e.Error.status, c.status);
        }
        EXPECT_EQ(init.ftkey, "unchanged");
    }
    TFtInitDownloadResponse down;
    const std::pair<std::string, std::int64_t> refusedDownloads[] = {
        {"/fehlt.txt", 0}, {"/leer", 0}, {"/one.txt", 2}};
    for (const auto& [path, seekpos] : refusedDownloads) {
        SCOPED_TRACE(path);
        EXPECT_THROW(client->FtInitDownload(1, path, 2, seekpos, down), TTS3FtInitError);
    }
    // An unknown channel is expected to throw TTS3Error as a whole, not only the transfer-init
    // error.
    EXPECT_THROW(client->FtInitDownload(1, "/one.txt", 99, 0, down), TTS3Error);
}

// An upload cut short is kept aside, not listed; a resume with the same name and size continues
// it where it ended, and the file appears whole.
TEST(SimFiles, ResumesAnUploadThatWasCutShort) {
    // The fault applies to the first transfer only, so the resume below runs whole.
    FilesSim files(kFilesWorld, {"--ft-fault", "close-mid-file#1"});
    auto client = files.Client();
    const std::string content = Mixed(1 << 20);
    TFtInitUploadResponse init;
    client->FtInitUpload(1, "/teil.bin", 2, static_cast<std::int64_t>(content.size()), false,
                         false, init);
    {
        TransferSocket socket(init.port);
        // The simulator takes half and closes: the rest may meet a reset.
        socket.Send(init.ftkey + content);
        socket.ReadToEnd([](std::string_view) {});
    }
    TFtGetFileInfoResponse info;
    // The half-received file is kept apart from the listing, so asking for its info fails.
    EXPECT_THROW(client->FtGetFileInfo(2, "/teil.bin", info), TTS3Error);

    client->FtInitUpload(2, "/teil.bin", 2, static_cast<std::int64_t>(content.size()), false, true,
                         init);
    // 1 MiB content, so the resume starts at 524,288, the half that the fault let through.
    ASSERT_EQ(init.seekpos, static_cast<std::int64_t>(content.size() / 2));
    {
        TransferSocket socket(init.port);
        // Only the missing second half is sent. The download below proves the two halves were
        // joined in order.
        ASSERT_TRUE(socket.Send(init.ftkey + content.substr(content.size() / 2)));
        socket.EndSending();
        EXPECT_TRUE(socket.ReadToEnd([](std::string_view) {}));
    }
    TFtInitDownloadResponse down;
    client->FtInitDownload(3, "/teil.bin", 2, 0, down);
    EXPECT_EQ(Download(down.port, down.ftkey).bytes, content);
}

// Each fault of the transfer port, on the second transfer only: the first one is whole.
TEST(SimFiles, TransferFaultsBreakTheStreamAsNamed) {
    // The first transfer of each case must be whole 1000 bytes. The numbers for the second are 500
    // (close), 999 (one byte short), 1001 (one byte extra) and 500 with no end (stall).
    const std::string whole = Generated(1000);
    struct Case {
        std::string fault;
        std::string bytes;
        bool ended;
    };
    const Case cases[] = {
        {"close-mid-file#2", whole.substr(0, 500), true},
        {"missing-bytes#2", whole.substr(0, 999), true},
        {"extra-bytes#2", whole + "\x89", true},
        {"stall#2", whole.substr(0, 500), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Each case gets its own simulator, so the "#2" counts transfers from that simulator's
        // start.
        FilesSim files(kFilesWorld + "file 1 2 /k.bin @1000\n", {"--ft-fault", c.fault});
        auto client = files.Client();
        TFtInitDownloadResponse init;
        client->FtInitDownload(1, "/k.bin", 2, 0, init);
        EXPECT_EQ(Download(init.port, init.ftkey).bytes, whole);
        client->FtInitDownload(2, "/k.bin", 2, 0, init);
        EXPECT_EQ(init.size, 1000);
        // A stall ends only by the client; two seconds of silence stand for its time-out.
        const Received received = Download(init.port, init.ftkey, 2);
        EXPECT_EQ(received.bytes, c.bytes);
        EXPECT_EQ(received.ended, c.ended);
    }
}

TEST(SimFiles, AStalledUploadTakesHalfAndKeepsItForAResume) {
    FilesSim files(kFilesWorld, {"--ft-fault", "stall"});
    auto client = files.Client();
    const std::string content = Mixed(1000);
    TFtInitUploadResponse init;
    client->FtInitUpload(1, "/s.bin", 2, 1000, false, false, init);
    {
        // A one-second receive limit, since the stall never ends the stream on its own.
        TransferSocket socket(init.port, 1);
        ASSERT_TRUE(socket.Send(init.ftkey + content));
        socket.EndSending();
        // EndSending has told the simulator the upload is over, yet it keeps the connection open,
        // so the read times out.
        EXPECT_FALSE(socket.ReadToEnd([](std::string_view) {}));  // no end: the simulator waits
    }
    // The half it took waits for a resume.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Retries because the kept half may not be offered for a resume at the first try. The loop
    // gives up after 20 s, and the check below then fails.
    do {
        client->FtInitUpload(2, "/s.bin", 2, 1000, false, true, init);
        if (init.seekpos == 500) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(init.seekpos, 500);
}

// A key works once, only as the server meant it (unescaped), and not after its time-out.
TEST(SimFiles, AKeyIsGoodOnceUnescapedAndWithinItsTimeOut) {
    TFtInitDownloadResponse init;
    {
        FilesSim files(kFilesWorld);
        auto client = files.Client();
        client->FtInitDownload(1, "/one.txt", 2, 0, init);
        // The escaped form differs from the key, so sending it shows that only the raw key is
        // accepted.
        ASSERT_NE(Escape(init.ftkey), init.ftkey);  // every key needs its escape
        EXPECT_EQ(Download(init.port, Escape(init.ftkey)).bytes, "");
        // The raw key is used here for the first time and gets the file's single byte.
        EXPECT_EQ(Download(init.port, init.ftkey).bytes, "x");
        // A second use of the same key gets nothing, but the simulator still closes at once
        // instead of leaving the client waiting.
        const Received again = Download(init.port, init.ftkey);
        EXPECT_TRUE(again.ended);
        EXPECT_EQ(again.bytes, "");
    }
    // A 300 ms key lifetime; the sleep below outlasts it more than threefold.
    FilesSim files(kFilesWorld, {"--ft-key-timeout", "300"});
    auto client = files.Client();

    client->FtInitDownload(2, "/one.txt", 2, 0, init);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // well past 300 ms
    const Received late = Download(init.port, init.ftkey);
    EXPECT_TRUE(late.ended);
    EXPECT_EQ(late.bytes, "");
}

TEST(SimFiles, ForgetsAKeyAfterTwoSecondsByDefault) {
    // Uses the simulator's own key time-out rather than the one the helper otherwise sets. 2600 ms
    // waits past the two seconds this test expects.
    FilesSim files(kFilesWorld, {}, SimFronts::kPlain, KeyTimeout::kSimulatorDefault);
    auto client = files.Client();
    TFtInitDownloadResponse init;
    client->FtInitDownload(1, "/one.txt", 2, 0, init);
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    EXPECT_EQ(Download(init.port, init.ftkey).bytes, "");
}

TEST(SimFiles, ListsFoldersAndFilesAndManagesThem) {
    FilesSim files(kFilesWorld);
    auto client = files.Client();
    TFtGetFileListResponse list;
    client->FtGetFileList(2, "/", list);
    EXPECT_EQ(list.cid, 2);
    EXPECT_EQ(list.path, "/");
    EXPECT_THAT(list.name,
                ElementsAre("empty.bin", "one.txt", "grüße 🎧.txt", "big.bin", "docs", "leer"));
    // true marks a file and false a folder. Folders report size 0 below.
    EXPECT_THAT(list.type, ElementsAre(true, true, true, true, false, false));
    EXPECT_THAT(list.size, ElementsAre(0, 1, 17, static_cast<std::int64_t>(k100MiB), 0, 0));
    EXPECT_EQ(list.datetime[1], 1765800000 + 6);  // the world's time and the file's line

    // The path comes back as asked, trailing slash included.
    client->FtGetFileList(2, "/docs/sub/", list);
    EXPECT_EQ(list.path, "/docs/sub/");
    EXPECT_THAT(list.name, ElementsAre("deep.txt"));
    client->FtGetFileList(0, "/icons", list);
    EXPECT_THAT(list.name, ElementsAre("icon_123"));

    TFtGetFileInfoResponse info;
    // Two files in two channels in one call; the answers keep the order asked.
    client->FtGetFileInfo(std::vector<std::int64_t>{2, 0}, {"/docs/sub/deep.txt", "/icons/icon_123"},
                          info);
    EXPECT_THAT(info.cid, ElementsAre(2, 0));
    EXPECT_THAT(info.name, ElementsAre("deep.txt", "icon_123"));
    EXPECT_THAT(info.size, ElementsAre(4, 300));

    client->FtCreateDir(2, "", "/docs/neu");
    // Deleting the folder /docs/sub takes its file with it, so /docs lists only the new folder.
    client->FtDeleteFile(2, std::vector<std::string>{"/docs/sub", "/one.txt"});
    client->FtGetFileList(2, "/docs", list);
    EXPECT_THAT(list.name, ElementsAre("neu"));
    TFtInitDownloadResponse down;
    EXPECT_THROW(client->FtInitDownload(1, "/docs/sub/deep.txt", 2, 0, down), TTS3FtInitError);

    struct Failing {
        std::string name;
        std::function<void()> call;
        std::int64_t id;
    };
    const Failing failing[] = {
        {"an empty folder", [&] { client->FtGetFileList(2, "/leer", list); }, 1281},
        {"a folder that is not there", [&] { client->FtGetFileList(2, "/fehlt", list); }, 2051},
        {"a channel that is not there", [&] { client->FtGetFileList(9, "/", list); }, 768},
        {"info on a missing file", [&] { client->FtGetFileInfo(2, "/fehlt", info); }, 2051},
        {"deleting a missing file, with one that exists",
         [&] { client->FtDeleteFile(2, std::vector<std::string>{"/empty.bin", "/fehlt"}); }, 2051},
        {"a folder twice", [&] { client->FtCreateDir(2, "", "/leer"); }, 2050},
        {"a folder in a missing one", [&] { client->FtCreateDir(2, "", "/a/b"); }, 2054},
    };
    for (const auto& f : failing) {
        SCOPED_TRACE(f.name);
        try {
            f.call();
            ADD_FAILURE() << "no error";
        } catch (const TTS3Error& e) {
            EXPECT_EQ(e.Error.id, f.id);
        }
    }
    // The failed delete deleted nothing.
    client->FtGetFileInfo(2, "/empty.bin", info);
    EXPECT_THAT(info.size, ElementsAre(0));

    TChannelListResponse channels;
    // The file commands left the channels as the world gave them.
    client->ChannelList(false, false, false, false, false, false, channels);
    EXPECT_THAT(channels.cid, ElementsAre(1, 2));
    EXPECT_THAT(channels.channel_name, ElementsAre("Lobby", "Dateien – Grüße"));
}

// The names a hostile server may list reach the client byte for byte, and each is a file that
// can be fetched under the very name the list gave.
TEST(SimFiles, HostileNamesAreListedAndServedAsTheyStand) {
    // This world has no file lines. The option alone fills channel 1, channel 0's icons and its
    // avatars with the hostile names.
    FilesSim files(
        "login serveradmin quorvell-demo\n"
        "server virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online\n"
        "channel 1 1 Lobby\n",
        {"--ft-hostile-names"});
    auto client = files.Client();
    const std::vector<std::string> hostile = sim::HostileFileNames();
    std::vector<std::string> avatars;
    for (const auto& name : hostile) avatars.push_back("avatar_" + name);
    struct Case {
        std::int64_t cid;
        std::string folder;
        std::string prefix;  // of each file's content
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {1, "/", "hostile: ", hostile},
        {0, "/icons", "hostile icon: ", hostile},
        {0, "/", "hostile avatar: ", avatars},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cid) + c.folder);
        TFtGetFileListResponse list;
        client->FtGetFileList(c.cid, c.folder, list);
        std::vector<std::string> listed = list.name;
        // The icons folder sits in channel 0's root beside the avatars and is not one of the
        // hostile names.
        std::erase(listed, "icons");  // channel 0's folder beside the avatars
        // Only in channel 0's root are entries other than avatars dropped; other listings are
        // compared in full.
        if (c.cid == 0 && c.folder == "/")
            std::erase_if(listed, [](const std::string& n) { return !n.starts_with("avatar_"); });
        EXPECT_THAT(listed, UnorderedElementsAreArray(c.names));
        for (const auto& name : c.names) {
            TFtInitDownloadResponse down;
            // Joins folder and name with one slash, so the root gives "/name" and not "//name".
            client->FtInitDownload(1, (c.folder == "/" ? "/" : c.folder + "/") + name, c.cid, 0,
                                   down);
            // substr(7) strips "avatar_", 7 characters: an avatar's content names the bare hostile
            // name, not the listed one.
            const std::string base = c.prefix == "hostile avatar: " ? name.substr(7) : name;
            EXPECT_EQ(Download(down.port, down.ftkey).bytes, c.prefix + base);
        }
    }
    EXPECT_THAT(hostile, ::testing::Contains(".."));
    EXPECT_THAT(hostile, ::testing::Contains("CON"));
    EXPECT_THAT(hostile, ::testing::Contains("a:b"));
}

// A deploy with "-mapping" gives the channels new ids, as a real server does, and lists them.
TEST(SimFiles, ADeployWithMappingRenumbersTheChannelsAndListsThem) {
    // Channels 1 and 5 in the snapshot. With -mapping they become 3 and 4, ids after the world's
    // own channels 1 and 2.
    const std::string snapshot =
        "hash=abc=|virtualserver_name=X|channel_id=1 channel_pid=0 channel_name=Eins|"
        "channel_id=5 channel_pid=0 channel_name=Fünf\\s🎧|server_group_id=6";
    struct Case {
        std::string options;
        std::string body;
        std::vector<std::string> dataLines;  // the reply's lines before the error line
        std::vector<std::int64_t> cids;
        std::vector<std::string> channelNames;
        bool filesKept;
    };
    const Case cases[] = {
        {"-mapping ", snapshot, {"ocid=1 ncid=3|ocid=5 ncid=4"}, {3, 4}, {"Eins", "Fünf 🎧"}, false},
        // Without -mapping only the snapshot changes.
        {"", snapshot, {}, {1, 2}, {"Lobby", "Dateien – Grüße"}, true},
        // A snapshot it cannot read: the server's own channels, files moved with -keepfiles.
        {"-keepfiles -mapping ", "version=3 data=KLUv", {"ocid=1 ncid=3|ocid=2 ncid=4"}, {3, 4},
         {"Lobby", "Dateien – Grüße"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options + c.body);
        FilesSim files(kFilesWorld);
        auto client = files.Client();
        client->SendCommand("serversnapshotdeploy " + c.options + c.body, true, true);
        TError error;
        client->CheckError(error);
        // The reply's last line is its error line. Dropping it leaves only the mapping data lines,
        // or none without -mapping.
        std::vector<std::string> lines = client->Reply();
        lines.pop_back();
        EXPECT_EQ(lines, c.dataLines);
        TChannelListResponse channels;
        client->ChannelList(false, false, false, false, false, false, channels);
        EXPECT_EQ(channels.cid, c.cids);
        EXPECT_EQ(channels.channel_name, c.channelNames);
        // The snapshot is stored without its options.
        client->SendCommand("serversnapshotcreate", true, true);
        // The stored snapshot is the body alone; none of the options that came before it in the
        // command are kept.
        EXPECT_EQ(client->LastDataLine(), c.body);
        TFtGetFileListResponse list;
        if (c.filesKept) {
            // The last channel id is where channel 2's files should be: 2 itself without mapping,
            // 4 after the mapping that renumbered channel 2.
            client->FtGetFileList(c.cids.back(), "/docs/sub", list);
            EXPECT_THAT(list.name, ElementsAre("deep.txt"));
        } else {
            // After a mapped deploy without -keepfiles, the new channel 4 has none of the old
            // files, so listing it fails.
            EXPECT_THROW(client->FtGetFileList(4, "/", list), TTS3Error);
        }
        client->FtGetFileList(0, "/icons", list);  // channel 0 keeps its files
        EXPECT_THAT(list.name, ElementsAre("icon_123"));
    }
}

TEST(SimFiles, AnnouncesTheTransferPortAndNamesItsAddressAsAsked) {
    // Port 0 lets the transfer port be chosen at start-up. An empty address drops the ip field
    // from the reply.
    FilesSim files(kFilesWorld, {"--ft-port", "0", "--ft-ip", ""});
    const std::string port = std::to_string(files.TransferPort());
    // The announced port must be the one actually chosen, never the 0 that was asked for.
    ASSERT_NE(port, "0");
    auto client = files.Client();
    client->SendCommand("ftinitdownload clientftfid=1 name=\\/one.txt cid=2 cpw= seekpos=0", true,
                        true);
    const std::string line = client->LastDataLine();
    EXPECT_THAT(line, HasSubstr(" port=" + port + " size=1"));
    EXPECT_THAT(line, ::testing::Not(HasSubstr("ip=")));
    // The key holds a slash, written escaped as "\/" on the query line, so a client must unescape
    // it before use.
    EXPECT_THAT(line, ::testing::MatchesRegex(
                          "clientftfid=1 serverftfid=[0-9]+ ftkey=[A-Za-z0-9]{8}\\\\/[A-Za-z0-9]{23} "
                          "port=[0-9]+ size=1"));
}

TEST(SimFiles, TheBuiltInWorldServesChannelsFilesIconsAndAvatars) {
    // No world text is given: the simulator runs its built-in world.
    SimProcess sim;
    TQuorvellTS3 client("127.0.0.1", sim.Port(), false);
    client.Login("serveradmin", "quorvell-demo");
    client.Use(1, false);
    TChannelListResponse channels;
    client.ChannelList(false, false, false, false, false, false, channels);
    EXPECT_THAT(channels.channel_name, ElementsAre("Eingangshalle", "Besprechung – Grüße", "Musik 🎧"));
    TFtGetFileListResponse list;
    client.FtGetFileList(0, "/", list);
    EXPECT_THAT(list.name, ElementsAre("icons", "avatar_SmFuIEdyb8Of"));
    client.FtGetFileList(0, "/icons/", list);
    EXPECT_THAT(list.name, ElementsAre("icon_3141592653", "icon_2718281828"));
    TFtInitDownloadResponse down;
    // The path holds a space and non-ASCII text; the library escapes them, and the file must still
    // be found.
    client.FtInitDownload(1, "/Protokolle/2026-12-01 Sitzung.txt", 2, 0, down);
    EXPECT_EQ(Download(down.port, down.ftkey).bytes,
              "Tagesordnung:\n1. Begrüßung\n2. Haushalt – € 1.200\n");
}

TEST(SimFilesWorld, RefusesFileLinesItCannotServe) {
    const std::string head =
        "login a b\nserver virtualserver_id=1 virtualserver_port=1 virtualserver_status=online\n"
        "channel 1 2 Zwei\n";
    struct Case {
        std::string line;
        std::string error;
    };
    const Case cases[] = {
        {"file 1 3 /a.txt x", "w:4: channel 3, which no channel line gives"},
        {"file 2 2 /a.txt x", "w:4: server 2, which no server line gives"},
        {"file 1 2 a.txt x", "w:4: a path begins with \"/\" and names a file: \"a.txt\""},
        {"file 1 2 /a/ x", "w:4: a path ends in a name, not \"/\": \"/a/\""},
        {"file 1 2 /a//b x", "w:4: an empty name in the path \"/a//b\""},
        {"file 1 2 /a.txt @-1", "w:4: a size from 0 to 2^40"},
        {"file 1 2 /a.txt @zehn", "w:4: the size after \"@\" is not a number: \"zehn\""},
        {"file 1 2 /a.txt", "w:4: expected: file SID CID PATH CONTENT"},
        {"channel 1 2 Doppelt", "w:4: channel 2 given twice"},
        {"channel 1 0 Null", "w:4: a channel id must be 1 or more"},
        {"file 1 2 /a x\nfile 1 2 /a y", "w:5: \"/a\" given twice in channel 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            sim::ParseWorld(head + c.line + "\n", "w");
            ADD_FAILURE() << "no error";
        } catch (const sim::WorldError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    // "\/" puts a slash into a name; a plain "/" separates folders.
    const sim::World world = sim::ParseWorld(head + "file 1 2 /a/b\\/c.txt x\n", "w");
    const auto& entries = world.servers[0].files;
    ASSERT_EQ(entries.size(), 2u);
    // The folder "a" that the path needs becomes an entry of its own, placed before the file in
    // it.
    EXPECT_EQ(entries[0].name, "a");
    EXPECT_TRUE(entries[0].directory);
    EXPECT_EQ(entries[1].folder, "/a");
    EXPECT_EQ(entries[1].name, "b/c.txt");
}

}  // namespace
}  // namespace quorvell::testing
