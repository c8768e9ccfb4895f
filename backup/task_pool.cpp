#include "task_pool.h"

#include <algorithm>
#include <system_error>

namespace hulmaris {

TaskPool::TaskPool(std::size_t threads, std::size_t maxUnfinished)
    : FThreadsWanted(threads), FMaxUnfinished(std::max<std::size_t>(maxUnfinished, 1)) {}

TaskPool::~TaskPool() {
    Wait();
    {
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    FToWorkers.notify_all();
    for (std::thread& thread : FThreads) thread.join();
}

void TaskPool::Run(std::function<void()> task) {
    // One more thread for each task while there are fewer than wanted: a pool that gets a
    // single task never starts more than one.
    if (FThreads.size() < FThreadsWanted) {
        try {
            FThreads.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            FThreadsWanted = FThreads.size();
        }
    }
    if (FThreads.empty()) {
        task();
        return;
    }
    {
        std::unique_lock lock(FMutex);
        FToCaller.wait(lock, [this] { return FUnfinished < FMaxUnfinished; });
        ++FUnfinished;
        FQueue.push_back(std::move(task));
    }
    FToWorkers.notify_one();
}

void TaskPool::Wait() {
    std::unique_lock lock(FMutex);
    FToCaller.wait(lock, [this] { return FUnfinished == 0; });
}

void TaskPool::Work() {
    std::unique_lock lock(FMutex);
    for (;;) {
        FToWorkers.wait(lock, [this] { return FStop || !FQueue.empty(); });
        if (FQueue.empty()) return;  // stopping, nothing left
        std::function<void()> task = std::move(FQueue.front());
        FQueue.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // what it holds goes before the caller hears it finished
        lock.lock();
        --FUnfinished;
        FToCaller.notify_all();
    }
}

}  // namespace hulmaris
