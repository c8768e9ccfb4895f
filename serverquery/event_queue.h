#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvell {

// The server's event lines as they were read, oldest first, waiting for the program to take
// them. Bounded: an event past the limit pushes the oldest out, and every event pushed out is
// counted, so memory stays flat however long a program leaves events unread. Safe to use from
// two threads (one reading replies, one taking events).
//
// The lines live in a ring of strings that are refilled where they stand, and a line taken is
// swapped for the taker's own string: a steady stream of events costs no allocation.
class EventQueue {
public:
    static constexpr std::size_t kDefaultLimit = 10000;

    explicit EventQueue(std::size_t limit = kDefaultLimit) : FLimit(limit) {}

    // With limit 0 nothing is kept: every event pushed is counted as dropped.
    void Push(std::string_view line) { Push(std::span(&line, 1)); }
    // Several lines in order, at one lock.
    void Push(std::span<const std::string_view> lines);
    // The oldest event; false when there is none (`line` is left as it was). What `line` held
    // before is kept for a later event.
    bool Pop(std::string& line);
    std::size_t Size() const;
    // Waits until an event waits or `deadline` has come; true when one waits.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline) const;
    // Events pushed out unread since the queue was made.
    std::uint64_t Dropped() const;
    // A lower limit drops the oldest events past it at once.
    void SetLimit(std::size_t limit);

private:
    // The slot `index` places behind the oldest line (index < FSlots.size()).
    std::string& Slot(std::size_t index) {
        const std::size_t at = FHead + index;
        return FSlots[at < FSlots.size() ? at : at - FSlots.size()];
    }
    void Advance() {
        if (++FHead == FSlots.size()) FHead = 0;
    }
    void DropOldest();
    void Resize(std::size_t slots);

    mutable std::mutex FMutex;
    mutable std::condition_variable FArrived;
    std::vector<std::string> FSlots;  // a ring: FCount lines from FHead on, oldest first
    std::size_t FHead = 0;
    std::size_t FCount = 0;
    std::size_t FLimit;
    std::uint64_t FDropped = 0;
};

}  // namespace quorvell
