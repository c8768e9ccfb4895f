#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace quorvell {

// The server's event lines as they were read, oldest first, waiting for the program to take
// them. Bounded: an event past the limit pushes the oldest out, and every event pushed out is
// counted, so memory stays flat however long a program leaves events unread. Safe to use from
// two threads (one reading replies, one taking events).
class EventQueue {
public:
    static constexpr std::size_t kDefaultLimit = 10000;

    explicit EventQueue(std::size_t limit = kDefaultLimit) : FLimit(limit) {}

    // With limit 0 nothing is kept: every event pushed is counted as dropped.
    void Push(std::string line);
    // The oldest event; false when there is none (`line` is left as it was).
    bool Pop(std::string& line);
    std::size_t Size() const;
    // Waits until an event waits or `deadline` has come; true when one waits.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline) const;
    // Events pushed out unread since the queue was made.
    std::uint64_t Dropped() const;
    // A lower limit drops the oldest events past it at once.
    void SetLimit(std::size_t limit);

private:
    void DropPastLimit();

    mutable std::mutex FMutex;
    mutable std::condition_variable FArrived;
    std::deque<std::string> FLines;
    std::size_t FLimit;
    std::uint64_t FDropped = 0;
};

}  // namespace quorvell
