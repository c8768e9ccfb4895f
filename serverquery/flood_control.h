#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

// A server lets a host that is not on its query allowlist send only so many commands within a
// window of time; one more is refused with error 524 and not run, and a host that goes on is
// banned. These pieces keep the client under that limit and read the wait a refusal names.
namespace quorvell {

// The limit a server applies unless told otherwise: 10 commands within 3 seconds.
inline constexpr std::int32_t kDefaultFloodCommands = 10;
inline constexpr std::int32_t kDefaultFloodWindowMs = 3000;

// No wait read from a refusal is longer than this.
inline constexpr std::chrono::milliseconds kLongestFloodWait = std::chrono::hours(24);
// Nor shorter than this when it comes to waiting: a refusal asking for no wait at all would
// otherwise be answered by a stream of resends.
inline constexpr std::chrono::milliseconds kShortestFloodWait{100};
// A refused command is sent this many times at most, the first time included, whatever the waits.
inline constexpr int kMostFloodAttempts = 20;

// A server's own limit is taken only within these bounds: at least one command within a window
// of at most a minute. Anything else (a window of a day, none at all) is no limit a client can
// keep to, and the default paces instead.
inline constexpr std::int64_t kLongestServerFloodWindowSeconds = 60;
bool IsUsableFloodLimit(std::int64_t commands, std::int64_t windowSeconds) noexcept;

// The wait that the extra message of a 524 reply names, unescaped: "please wait 2 seconds",
// "retry in 1985ms". The first number followed by a unit of time counts ("ms", "msec",
// "millisecond(s)"; "s", "sec", "second(s)"; "min", "minute(s)"), else the first number, taken as
// seconds; a fraction ("1.5 seconds") is rounded up to the next millisecond. Nothing when the
// text holds no number. At most kLongestFloodWait. Never throws.
std::optional<std::chrono::milliseconds> FloodWaitOf(std::string_view extraMsg) noexcept;

// Pacing and resending as a client is set: FFloodCommands and the other fields of its name.
struct FloodSettings {
    std::int32_t commands = 0;  // within any window; <= 0: no pacing
    std::int32_t windowMs = kDefaultFloodWindowMs;
    bool resend = false;  // a command refused with 524 is sent again
    std::int32_t retryLimitMs = 60000;
};

// Keeps at most `commands` commands within any window: it remembers when the last `commands`
// were counted, and the next may go once the oldest of them is a window old. A token bucket
// would not do: filled with N tokens and refilled at N per window, it lets 2N commands through
// one window, which the server refuses.
class FloodPacer {
public:
    using Clock = std::chrono::steady_clock;

    // When the next command may be sent: `now`, or later when `commands` were counted within
    // the window before `now`. `commands` <= 0 means no limit.
    Clock::time_point NextSend(Clock::time_point now, std::int32_t commands,
                               std::chrono::milliseconds window) const;
    // Counts a command at `at`, forgetting what a limit of `commands` no longer needs.
    void Count(Clock::time_point at, std::int32_t commands);

private:
    std::deque<Clock::time_point> FCounted;  // oldest first
};

// What follows a complete reply when refused commands are sent again.
struct FloodStep {
    enum class Action {
        kDone,    // the reply is no refusal: it stands
        kResend,  // send the command again once `resendAt` has come
        kGiveUp,  // a refusal, but the resends are used up: it stands, 524 and all
    };
    Action action = Action::kDone;
    std::chrono::steady_clock::time_point resendAt{};
};

// Decides, reply by reply, whether one command refused with 524 (which the server did not run,
// so sending it again is safe) goes out again, and when: after the wait the refusal names, or one
// window when it names none, but never sooner than kShortestFloodWait; and only while the command
// has gone out fewer than kMostFloodAttempts times and the resend falls within `retryLimit` of
// the first refusal. A pure function of the error lines and the times it is fed: one policy per
// command.
class FloodResendPolicy {
public:
    using Clock = std::chrono::steady_clock;

    FloodResendPolicy(std::chrono::milliseconds window, std::chrono::milliseconds retryLimit)
        : FWindow(window), FRetryLimit(retryLimit) {}

    // After the reply whose error line is `errorLine`, complete at `replied`.
    FloodStep After(std::string_view errorLine, Clock::time_point replied);

    // The wait a refusal asks for (never below kShortestFloodWait); nothing for any other line.
    static std::optional<std::chrono::milliseconds> RefusalWait(std::string_view errorLine,
                                                                std::chrono::milliseconds window);

private:
    std::chrono::milliseconds FWindow;
    std::chrono::milliseconds FRetryLimit;
    int FSent = 0;  // replies seen: times the command went out
    std::optional<Clock::time_point> FResendUntil;
};

}  // namespace quorvell
