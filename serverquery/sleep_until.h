#pragma once

#include <chrono>
#include <thread>

namespace quorvell {

// Sleeps until the steady clock has reached `deadline`, never less. A sleep may end early (under
// Wine, sleep_until woke a tenth of a millisecond before the time asked for, and the standard
// library trusts a steady clock's sleep to be exact), so the clock is read again after each wake
// and the rest slept.
inline void SleepUntil(std::chrono::steady_clock::time_point deadline) {
    for (auto now = std::chrono::steady_clock::now(); now < deadline;
         now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for(deadline - now);
}

}  // namespace quorvell
