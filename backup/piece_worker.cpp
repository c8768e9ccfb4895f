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

// The work in the caller's thread: at the Finish of a stream that fit in one buffer, and for
// every buffer when no thread could be started.
void PieceWorker::WorkHere() {
    while (!FQueue.empty()) {
        const Piece piece = FQueue.front();
        FQueue.pop_front();
        if (!FFailure) {
            try {
                FWork({piece.data, piece.size});
            } catch (...) {
                FFailure = std::current_exception();
            }
        }
        FFree.push_back(piece.data);
    }
    ThrowFailure();
}

// Without a thread yet, the stream is longer than one buffer once a second one is wanted.
void PieceWorker::StartOrWorkHere() {
    if (!FWorkHere) {
        try {
            FThread = std::thread([this] { Run(); });
            return;
        } catch (const std::system_error&) {
            FWorkHere = true;  // no thread to be had: slower, but the same bytes and checks
        }
    }
    WorkHere();
}

char* PieceWorker::Take() {
    if (FHandedOnce && !FThread.joinable()) StartOrWorkHere();
    std::unique_lock lock(FMutex);
    ThrowFailure();
    if (FFree.empty() && FOwned.size() < kBuffers) {
        FOwned.push_back(std::make_unique_for_overwrite<char[]>(FBufferBytes));
        return FOwned.back().get();
    }
    FToCaller.wait(lock, [this] { return !FFree.empty() || FFailure; });
    ThrowFailure();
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
    if (!FThread.joinable()) {
        WorkHere();
        return;
    }
    {
        std::unique_lock lock(FMutex);
        FToCaller.wait(lock, [this] { return (FQueue.empty() && FAtWork == 0) || FFailure; });
        FStop = true;
    }
    FToWorker.notify_all();
    FThread.join();
    ThrowFailure();
}

void PieceWorker::Run() {
    std::unique_lock lock(FMutex);
    for (;;) {
        FToWorker.wait(lock, [this] { return FStop || !FQueue.empty(); });
        if (FStop) return;
        const Piece piece = FQueue.front();
        FQueue.pop_front();
        if (!FFailure) {
            ++FAtWork;
            lock.unlock();
            std::exception_ptr failure;
            try {
                FWork({piece.data, piece.size});
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            --FAtWork;
            if (failure && !FFailure) FFailure = failure;
        }
        FFree.push_back(piece.data);
        FToCaller.notify_one();
    }
}

}  // namespace hulmaris
