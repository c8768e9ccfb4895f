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
// `work` sees every handed byte in order, in one thread at a time. A few buffers of `bufferBytes`
// are recycled, so memory stays the same however long the stream.
//
// The caller never waits for a thread that is not working: when every buffer is handed and the
// thread has not come to them (it is not started yet, or a busy machine has not given it the
// processor), the caller works on the oldest piece itself and goes on. A stream that fits in one
// buffer thus never starts the thread at all (most files are small): it is worked on at Finish.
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
    // A free buffer of BufferBytes(); when all are handed, after the oldest piece is worked on.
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
    void WorkOnNext(std::unique_lock<std::mutex>& lock);
    void WaitFor(std::unique_lock<std::mutex>& lock, bool (PieceWorker::*done)() const);
    bool HasFreeBuffer() const;
    bool AllWorkedOn() const;
    void ThrowFailure();

    Work FWork;
    std::size_t FBufferBytes;
    std::vector<std::unique_ptr<char[]>> FOwned;
    std::vector<char*> FFree;
    std::deque<Piece> FQueue;
    bool FWorking = false;  // a piece is being worked on, by either thread
    std::exception_ptr FFailure;
    bool FStop = false;
    bool FHandedOnce = false;  // bytes were handed: the next Take starts the thread
    bool FNoThread = false;    // none could be started
    std::mutex FMutex;
    std::condition_variable FToWorker, FToCaller;
    std::thread FThread;  // last: it starts when all the rest is there
};

}  // namespace hulmaris
