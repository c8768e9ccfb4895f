#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace hulmaris {

// Runs tasks on a few threads of its own while the caller goes on: for work that mostly waits
// (for the disk, say), so that several waits overlap. At most `maxUnfinished` tasks are queued
// or running; Run waits for room beyond that, so memory stays bounded however many come.
//
// Tasks do not throw: each keeps its own outcome. When no thread can be started, Run does the
// task itself: slower, but the same work.
class TaskPool {
public:
    TaskPool(std::size_t threads, std::size_t maxUnfinished);
    // Finishes the tasks queued, then ends the threads.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void Run(std::function<void()> task);
    // Waits until every task handed to Run has finished.
    void Wait();

private:
    void Work();

    std::size_t FThreadsWanted;
    std::size_t FMaxUnfinished;
    std::size_t FUnfinished = 0;  // queued or running
    std::deque<std::function<void()>> FQueue;
    bool FStop = false;
    std::mutex FMutex;
    std::condition_variable FToWorkers, FToCaller;
    std::vector<std::thread> FThreads;  // started on demand, up to FThreadsWanted
};

}  // namespace hulmaris
