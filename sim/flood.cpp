/*
 * Implements the per-connection command rate check and the ban table that all connections share.
 * Admit keeps two timestamp queues, pruned to the last window: commands run and refusals given. A
 * command over the limit is refused until the refusals reach the warning count, after which it
 * gets a ban verdict. BanList holds an end time per address under a mutex and drops expired
 * entries when one is queried.
 */
#include "flood.h"

#include <algorithm>

namespace quorvell::sim {
namespace {

std::int64_t SecondsRoundedUp(Clock::duration duration) {
    using std::chrono::seconds;
    const auto whole = std::chrono::duration_cast<seconds>(duration);
    // The cast truncates, so any remainder adds one second: 2.3 s gives 2 + 1 = 3, while exactly 2
    // s gives 2.
    return whole.count() + (whole < duration ? 1 : 0);
}

// Drops the times that lie a whole window or more before `now`.
void Forget(std::deque<Clock::time_point>& times, Clock::time_point now, Clock::duration window) {
    while (!times.empty() && now - times.front() >= window) times.pop_front();
}

}  // namespace

FloodGuard::Verdict FloodGuard::Admit(Clock::time_point now) {
    const Clock::duration window = std::chrono::seconds(FSettings.seconds);
    Forget(FRun, now, window);
    if (static_cast<std::int64_t>(FRun.size()) < FSettings.commands) {
        FRun.push_back(now);
        return {Verdict::kRun};
    }
    // Refusals are only pruned here, when a command is over the limit, so old refusals linger
    // harmlessly until the next over-limit command.
    Forget(FRefused, now, window);
    if (static_cast<std::int64_t>(FRefused.size()) >= FSettings.warnings)
        return {Verdict::kBan, FSettings.banSeconds};
    FRefused.push_back(now);
    // The wait is until the oldest run command leaves the window. With a 3 s window, the oldest at
    // 1.2 s and now at 2.0 s, that is 2.2 s, reported as 3.
    return {Verdict::kRefuse,
            std::max<std::int64_t>(1, SecondsRoundedUp(FRun.front() + window - now))};
}

void BanList::Ban(const std::string& address, Clock::time_point until) {
    std::lock_guard lock(FMutex);
    FUntil[address] = until;
}

std::int64_t BanList::SecondsLeft(std::string_view address, Clock::time_point now) {
    std::lock_guard lock(FMutex);
    const auto found = FUntil.find(address);
    if (found == FUntil.end()) return 0;
    // Expired bans are removed only on lookup, so an address that never returns stays in the map.
    if (found->second <= now) {
        FUntil.erase(found);
        return 0;
    }
    return SecondsRoundedUp(found->second - now);
}

}  // namespace quorvell::sim
