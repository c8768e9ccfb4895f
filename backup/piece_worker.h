#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace hulmaris {

// Runs `work` over a stream of bytes in a second thread while the caller's thread produces them
// (receives, reads, writes): the caller fills buffers it takes from here and hands them back, and
// `work` sees every handed byte in order. A few buffers of `bufferBytes` are recycled, so memory
// stays the same however long the stream; the caller waits only while every buffer is still at
// work, and is woken as soon as one is free.
//
// A stream that fits in one buffer is worked on in the caller's thread at Finish, without a thread
// at all: most files are small. The thread starts when the caller takes a second buffer.
//
// A failure of `work` stops it; the caller's next Take or Finish throws that very exception.
// Dropping the worker before Finish (the caller failed) stops the thread and waits for it, so no
// thread outlives the worker and `work` never runs on after it.
class PieceWorker {
public:
    using Work = std::function<void(std::string_view)>;
    static constexpr std::size_t kBuffers = 4;

    PieceWorker(Work work, std::size_t bufferBytes);
    ~PieceWorker();
    PieceWorker(const PieceWorker&) = delete;
    PieceWorker& operator=(const PieceWorker&) = delete;

    std::size_t BufferBytes() const { return FBufferBytes; }
    // A free buffer of BufferBytes(), waiting while all are at work.
    char* Take();
    // The first `used` bytes of `buffer` (one from Take) go to `work`. The caller may still read
    // them (write them to a file, say) until its next Take: a buffer comes back only from there.
    void Hand(char* buffer, std::size_t used);
    // Waits until `work` has seen every handed byte. No Take or Hand may follow.
    void Finish();

private:
    struct Piece {
        char* data;
        std::size_t size;
    };

    void Run();
    void StartOrWorkHere();
    void WorkHere();
    void ThrowFailure();

    Work FWork;
    std::size_t FBufferBytes;
    std::vector<std::unique_ptr<char[]>> FOwned;
    std::vector<char*> FFree;
    std::deque<Piece> FQueue;
    std::size_t FAtWork = 0;  // pieces taken from the queue whose work is not done
    std::exception_ptr FFailure;
    bool FStop = false;
    bool FHandedOnce = false;  // bytes were handed: the next Take starts the thread
    bool FWorkHere = false;    // no thread could be started
    std::mutex FMutex;
    std::condition_variable FToWorker, FToCaller;
    std::thread FThread;  // last: it starts when all the rest is there
};

}  // namespace hulmaris
