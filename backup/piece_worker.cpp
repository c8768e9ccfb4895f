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

// Before the thread runs, and if it cannot be started, the caller's thread does the work, in
// order, as soon as another buffer is needed.
void PieceWorker::WorkHere() {
    while (!FQueue.empty()) {
        const Piece piece = FQueue.front();
        FQueue.pop_front();
        FFree.push_back(piece.data);
        if (FFailure) continue;
        try {
            FWork({piece.data, piece.size});
        } catch (...) {
            FFailure = std::current_exception();
        }
    }
    ThrowFailure();
}

char* PieceWorker::Take() {
    if (!FThread.joinable() && !FHandedOnce) {
        // The first buffer: no thread yet, and perhaps never.
    } else if (!FThread.joinable()) {
        if (!FWorkHere) {
            try {
                FThread = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
                FWorkHere = true;  // no thread to be had: slower, but the same bytes and checks
            }
        }
        if (!FThread.joinable()) WorkHere();
    }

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
        FHandedOnce = true;
        if (used == 0 || FFailure) {
            FFree.push_back(buffer);
            return;
        }
        FQueue.push_back({buffer, used});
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
