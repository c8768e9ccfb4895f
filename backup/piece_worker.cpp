#include "piece_worker.h"

#include <algorithm>
#include <system_error>

namespace hulmaris {

PieceWorker::PieceWorker(Work work, std::size_t bufferBytes)
    : FWork(std::move(work)), FBufferBytes(std::max<std::size_t>(bufferBytes, 1)) {}

PieceWorker::~PieceWorker() {
    {
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    FToWorker.notify_all();
    if (FThread.joinable()) FThread.join();
}

void PieceWorker::ThrowFailure() {
    if (FFailure) std::rethrow_exception(FFailure);
}

// The oldest piece, worked on in the calling thread, either one; the lock is let go meanwhile.
// After a failure the pieces only go back.
void PieceWorker::WorkOnNext(std::unique_lock<std::mutex>& lock) {
    const Piece piece = FQueue.front();
    FQueue.pop_front();
    if (!FFailure) {
        FWorking = true;
        lock.unlock();
        std::exception_ptr failure;
        try {
            FWork({piece.data, piece.size});
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        FWorking = false;
        if (failure && !FFailure) FFailure = failure;
    }
    FFree.push_back(piece.data);
    FToCaller.notify_one();
    if (!FQueue.empty()) FToWorker.notify_one();
}

// The caller does the work itself where waiting would be longer: while the thread has not come to
// the waiting pieces (not started yet, or not given the processor on a busy machine), and for
// every piece when no thread could be started.
void PieceWorker::WaitFor(std::unique_lock<std::mutex>& lock, bool (PieceWorker::*done)() const) {
    while (!(this->*done)() && !FFailure) {
        if (!FWorking && !FQueue.empty())
            WorkOnNext(lock);
        else
            FToCaller.wait(lock);
    }
    ThrowFailure();
}

bool PieceWorker::HasFreeBuffer() const { return !FFree.empty(); }

bool PieceWorker::AllWorkedOn() const { return FQueue.empty() && !FWorking; }

char* PieceWorker::Take() {
    // A second buffer is wanted: the stream is longer than one, worth a thread.
    if (FHandedOnce && !FThread.joinable() && !FNoThread) {
        try {
            FThread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            FNoThread = true;  // slower, but the same bytes and the same work
        }
    }
    std::unique_lock lock(FMutex);
    ThrowFailure();
    if (FFree.empty() && FOwned.size() < kBuffers) {
        FOwned.push_back(std::make_unique_for_overwrite<char[]>(FBufferBytes));
        return FOwned.back().get();
    }
    WaitFor(lock, &PieceWorker::HasFreeBuffer);
    char* buffer = FFree.back();
    FFree.pop_back();
    return buffer;
}

void PieceWorker::Hand(char* buffer, std::size_t used) {
    {
        std::lock_guard lock(FMutex);
        if (used == 0 || FFailure) {
            FFree.push_back(buffer);
            return;
        }
        FQueue.push_back({buffer, used});
        FHandedOnce = true;
    }
    FToWorker.notify_one();
}

void PieceWorker::Finish() {
    {
        std::unique_lock lock(FMutex);
        WaitFor(lock, &PieceWorker::AllWorkedOn);
        FStop = true;
    }
    FToWorker.notify_all();
    if (FThread.joinable()) FThread.join();
}

void PieceWorker::Run() {
    std::unique_lock lock(FMutex);
    for (;;) {
        FToWorker.wait(lock, [this] { return FStop || (!FQueue.empty() && !FWorking); });
        if (FStop) return;
        WorkOnNext(lock);
    }
}

}  // namespace hulmaris
