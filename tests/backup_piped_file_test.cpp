#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backup_fixture.h"
#include "piece_worker.h"
#include "piped_file.h"
#include "snapshot_file.h"
#include "task_pool.h"

namespace hulmaris {
namespace {

namespace fs = std::filesystem;
using testing::NamesIn;
using testing::ReadFile;
using testing::Sha256Of;
using testing::TempFolder;

// Bytes that tell every position apart, with umlauts and emoji.
std::string Numbered(std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; bytes.size() < size; ++i)
        bytes += std::to_string(i) + (i % 3 ? " Grüße " : " 🎧 ");
    bytes.resize(size);
    return bytes;
}

#ifdef __linux__
std::size_t ThreadsOfThisProcess() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}
#endif

class PipedFolder : public ::testing::Test {
protected:
    TempFolder temp{"quorvell-piped-"};
    const fs::path folder = temp.Path();
};

// What the second thread hashed is what the first wrote, in order: streams that fit in the first
// buffer (worked on without a thread), that fill it exactly, and that run through every buffer
// many times over, in pieces smaller and larger than a buffer.
TEST_F(PipedFolder, TheFileAndItsHashHoldEveryByteInOrder) {
    constexpr std::size_t kBuffer = 64;
    const std::size_t sizes[] = {0,       1,           kBuffer - 1, kBuffer,
                                 kBuffer + 1, 5 * kBuffer, 1000 * kBuffer + 7};
    for (const std::size_t size : sizes)
        for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{200}}) {
            SCOPED_TRACE(std::to_string(size) + " bytes in pieces of " + std::to_string(piece));
            const std::string bytes = Numbered(size);
            HashedFileWriter writer(folder / "file.bin", "channel file", kBuffer);
            for (std::size_t at = 0; at < bytes.size(); at += piece)
                writer.Append(std::string_view(bytes).substr(at, piece));
            EXPECT_EQ(writer.Commit(), Sha256Of(bytes));
            EXPECT_EQ(ReadFile(folder / "file.bin"), bytes);
            EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"file.bin"});
        }
}

// Most files are small: one that fits in a buffer is worked on in the caller's thread, with no
// thread started for it; a longer one is worked on in order, whichever thread takes a piece.
TEST_F(PipedFolder, AFileThatFitsInOneBufferStartsNoThread) {
    constexpr std::size_t kBuffer = 4096;
    for (const std::size_t size : {std::size_t{1}, kBuffer, 50 * kBuffer}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const std::string bytes = Numbered(size);
        std::string seen;
        bool elsewhere = false;
        const auto caller = std::this_thread::get_id();
        PipedFileWriter writer(
            folder / "file.bin", "channel file",
            [&](std::string_view piece) {
                seen += piece;
                elsewhere = elsewhere || std::this_thread::get_id() != caller;
            },
            kBuffer);
        writer.Append(bytes);
        writer.Drain();
        writer.Commit();
        EXPECT_EQ(seen, bytes);
        if (size <= kBuffer) {
            EXPECT_FALSE(elsewhere);
        }
    }
}

class WorkFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure of the work in the second thread reaches the caller as the very exception, from the
// Append or Drain that finds it, and the file is never put in place; also when the stream fits in
// one buffer and the work runs in the caller's thread.
TEST_F(PipedFolder, AFailureOfTheWorkReachesTheCallerAndLeavesNoFile) {
    struct Case {
        std::size_t failingByte, bufferBytes;
        std::string failure;  // the work sees whole buffers
    };
    for (const Case& c : {Case{5, 256, "failed at 256"}, Case{9000, 256, "failed at 9216"},
                          Case{5, 1 << 20, "failed at 10000"}}) {
        SCOPED_TRACE("work fails at byte " + std::to_string(c.failingByte) + ", buffers of " +
                     std::to_string(c.bufferBytes));
        {
            std::size_t seen = 0;
            PipedFileWriter writer(
                folder / "file.bin", "channel file",
                [&](std::string_view bytes) {
                    seen += bytes.size();
                    if (seen > c.failingByte) throw WorkFailed("failed at " + std::to_string(seen));
                },
                c.bufferBytes);
            const std::string bytes = Numbered(10000);
            try {
                for (std::size_t at = 0; at < bytes.size(); at += 100)
                    writer.Append(std::string_view(bytes).substr(at, 100));
                writer.Drain();
                ADD_FAILURE() << "no failure";
            } catch (const WorkFailed& failure) {
                EXPECT_EQ(failure.what(), c.failure);
            }
        }
        EXPECT_TRUE(NamesIn(folder).empty()) << NamesIn(folder).front();
    }
}

// A snapshot that is none, found so in the second thread deep in a long stream of small writes:
// the same refusal, byte offset included, as when it is judged in one piece; the older file stays.
TEST_F(PipedFolder, ANonSnapshotDeepInALongStreamIsRefusedAsAShortOneIs) {
    std::string snapshot = "hash=x";
    while (snapshot.size() < 5000) snapshot += "|channel_name=Grüße\\s🎧";
    snapshot[4321] = '\0';
    std::ofstream(folder / "9987.txt", std::ios::binary) << "earlier";
    for (const std::size_t writeBytes : {std::size_t{16}, SnapshotFileWriter::kWriteBytes}) {
        SCOPED_TRACE("writes of " + std::to_string(writeBytes));
        SnapshotFileWriter writer(folder / "9987.txt", writeBytes);
        for (std::size_t at = 0; at < snapshot.size(); at += 7)
            writer.Append(std::string_view(snapshot).substr(at, 7));
        try {
            writer.Commit();
            ADD_FAILURE() << "committed";
        } catch (const NotASnapshot& refused) {
            EXPECT_STREQ(refused.what(), "enthält ein NUL-Byte (Byte-Offset 4324)");
        }
    }
    EXPECT_EQ(ReadFile(folder / "9987.txt"), "earlier");
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"9987.txt"});
}

// The caller fails (the connection broke) while the second thread is busy and more pieces wait:
// dropping the writer stops the thread and waits for it, the work never runs after that, and no
// file is left.
TEST_F(PipedFolder, AWriterDroppedMidStreamLeavesNoThreadAndNoFile) {
#ifdef __linux__
    const std::size_t threadsBefore = ThreadsOfThisProcess();
#endif
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> worked{0};
    std::atomic<bool> dropped{false};
    std::atomic<bool> workedAfterDrop{false};
    std::thread releaser;
    {
        PipedFileWriter writer(
            folder / "file.bin", "channel file",
            [&](std::string_view) {
                if (++worked == 2) released.wait();
                if (dropped) workedAfterDrop = true;
            },
            16);
        writer.Append(Numbered(16 * PieceWorker::kBuffers));
        // The second piece holds the thread until the writer is being dropped.
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release.set_value();
        });
    }
    dropped = true;
    releaser.join();
    EXPECT_FALSE(workedAfterDrop);
    EXPECT_LE(worked, static_cast<int>(PieceWorker::kBuffers));
    EXPECT_TRUE(NamesIn(folder).empty());
#ifdef __linux__
    EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);
#endif
}

// Files placed on other threads: the caller goes on while at most the bound of tasks wait or
// run; Run waits beyond it and Wait until all are done; dropping the pool finishes its tasks.
TEST(TaskPoolBound, RunWaitsForRoomAndEveryTaskRunsOnce) {
    constexpr std::size_t kUnfinished = 3;
    std::atomic<int> ran{0};
    std::promise<void> open;
    const std::shared_future<void> gate = open.get_future().share();
    {
        TaskPool pool(2, kUnfinished);
        for (std::size_t i = 0; i < kUnfinished; ++i)
            pool.Run([&, gate] {
                gate.wait();
                ++ran;
            });
        // One more finds no room while the gate holds the others.
        auto more = std::async(std::launch::async, [&] { pool.Run([&] { ++ran; }); });
        EXPECT_EQ(more.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        EXPECT_EQ(ran, 0);
        open.set_value();
        more.get();
        pool.Wait();
        EXPECT_EQ(ran, static_cast<int>(kUnfinished) + 1);
        for (int i = 0; i < 100; ++i) pool.Run([&] { ++ran; });
    }
    EXPECT_EQ(ran, static_cast<int>(kUnfinished) + 101);
}

// A pool without threads does each task as it comes.
TEST(TaskPoolBound, WithoutThreadsRunDoesTheTaskItself) {
    TaskPool pool(0, 4);
    const auto caller = std::this_thread::get_id();
    std::thread::id ranOn;
    pool.Run([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, caller);
}

}  // namespace
}  // namespace hulmaris
