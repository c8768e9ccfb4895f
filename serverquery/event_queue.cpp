#include "event_queue.h"

#include <algorithm>
#include <utility>

namespace quorvell {
namespace {

// The ring's first size; it doubles as events wait, up to the limit.
constexpr std::size_t kFirstSlots = 64;
// A slot keeps the storage of a line up to this size for the next one; a longer line's storage
// is given back, so one huge event does not stay in memory after it was taken.
constexpr std::size_t kKeptCapacity = 4096;

}  // namespace

void EventQueue::Push(std::span<const std::string_view> lines) {
    {
        std::lock_guard lock(FMutex);
        if (FLimit == 0) {
            FDropped += lines.size();
            return;
        }
        for (const std::string_view line : lines) {
            if (FCount == FLimit) DropOldest();
            if (FCount == FSlots.size())
                Resize(std::min(FLimit, std::max(kFirstSlots, 2 * FCount)));
            std::string& slot = Slot(FCount);
            if (slot.capacity() > kKeptCapacity && line.size() <= kKeptCapacity)
                slot = std::string();
            slot.assign(line);
            ++FCount;
        }
    }
    FArrived.notify_all();
}

bool EventQueue::Pop(std::string& line) {
    std::lock_guard lock(FMutex);
    if (FCount == 0) return false;
    std::string& slot = Slot(0);
    line.swap(slot);
    if (slot.capacity() > kKeptCapacity) slot = std::string();
    Advance();
    --FCount;
    return true;
}

std::size_t EventQueue::Size() const {
    std::lock_guard lock(FMutex);
    return FCount;
}

bool EventQueue::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(FMutex);
    return FArrived.wait_until(lock, deadline, [&] { return FCount > 0; });
}

std::uint64_t EventQueue::Dropped() const {
    std::lock_guard lock(FMutex);
    return FDropped;
}

void EventQueue::SetLimit(std::size_t limit) {
    std::lock_guard lock(FMutex);
    FLimit = limit;
    while (FCount > FLimit) DropOldest();
    // The room a higher limit once took goes back.
    if (FSlots.size() > FLimit) Resize(FLimit);
}

void EventQueue::DropOldest() {
    Advance();
    --FCount;
    ++FDropped;
}

void EventQueue::Resize(std::size_t slots) {
    // The waiting lines move to the front, oldest first; the slots behind them keep their
    // storage for lines to come.
    std::rotate(FSlots.begin(), FSlots.begin() + static_cast<std::ptrdiff_t>(FHead), FSlots.end());
    FHead = 0;
    FSlots.resize(slots);
    if (slots < FSlots.capacity() / 2) FSlots.shrink_to_fit();
}

}  // namespace quorvell
