#include "event_queue.h"

#include <utility>

namespace quorvell {

void EventQueue::Push(std::string line) {
    {
        std::lock_guard lock(FMutex);
        FLines.push_back(std::move(line));
        DropPastLimit();
    }
    FArrived.notify_all();
}

bool EventQueue::Pop(std::string& line) {
    std::lock_guard lock(FMutex);
    if (FLines.empty()) return false;
    line = std::move(FLines.front());
    FLines.pop_front();
    return true;
}

std::size_t EventQueue::Size() const {
    std::lock_guard lock(FMutex);
    return FLines.size();
}

bool EventQueue::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(FMutex);
    return FArrived.wait_until(lock, deadline, [&] { return !FLines.empty(); });
}

std::uint64_t EventQueue::Dropped() const {
    std::lock_guard lock(FMutex);
    return FDropped;
}

void EventQueue::SetLimit(std::size_t limit) {
    std::lock_guard lock(FMutex);
    FLimit = limit;
    DropPastLimit();
}

void EventQueue::DropPastLimit() {
    while (FLines.size() > FLimit) {
        FLines.pop_front();
        ++FDropped;
    }
}

}  // namespace quorvell
