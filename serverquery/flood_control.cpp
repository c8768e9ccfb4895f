/*
 * Turns the text of a flood refusal into a wait, paces sends and decides resends. FloodWaitOf
 * reads each number with ReadThousandths and the word after it with UnitAfter, and Wait turns the
 * pair into capped milliseconds. FloodPacer keeps the times of the last commands counted: a caller
 * asks NextSend before a command and calls Count when it goes. FloodResendPolicy reads every
 * reply's error line through RefusalWait and keeps a send count and the deadline the first refusal
 * sets.
 */
#include "flood_control.h"

#include <algorithm>
#include <array>

#include "codec.h"
#include "errors.h"

namespace quorvell {
namespace {

using std::chrono::milliseconds;

// Thousandths of the unit, far past any wait that is kept: larger numbers stop growing here.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 50;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct Unit {
    std::string_view name;
    std::uint64_t milliseconds;
};
constexpr std::array kUnits{
    Unit{"ms", 1},           Unit{"msec", 1},        Unit{"msecs", 1},   Unit{"millisecond", 1},
    Unit{"milliseconds", 1}, Unit{"s", 1000},        Unit{"sec", 1000},  Unit{"secs", 1000},
    Unit{"second", 1000},    Unit{"seconds", 1000},  Unit{"min", 60000}, Unit{"mins", 60000},
    Unit{"minute", 60000},   Unit{"minutes", 60000},
};

// The number at `at` in thousandths (a fraction past three places rounds up); `at` is left
// behind it.
std::uint64_t ReadThousandths(std::string_view text, std::size_t& at) {
    std::uint64_t whole = 0;
    for (; at < text.size() && IsDigit(text[at]); ++at)
        whole = std::min(kSaturated, whole * 10 + static_cast<std::uint64_t>(text[at] - '0'));
    std::uint64_t thousandths = std::min(kSaturated, whole * 1000);
    // A point counts only when a digit follows it, so "2." leaves `at` on the point. Places run
    // 100, 10, 1: "1.25" gives 1000 + 200 + 50 = 1250, and a nonzero fourth digit or later adds
    // one, so "0.0001" gives 1.
    if (at + 1 < text.size() && text[at] == '.' && IsDigit(text[at + 1])) {
        ++at;
        std::uint64_t place = 100;
        bool roundUp = false;
        for (; at < text.size() && IsDigit(text[at]); ++at) {
            const auto digit = static_cast<std::uint64_t>(text[at] - '0');
            if (place > 0)
                thousandths += digit * place;
            else if (digit > 0)
                roundUp = true;
            place /= 10;
        }
        if (roundUp) ++thousandths;
    }
    return thousandths;
}

// The unit of time right after a number (blanks between allowed), in milliseconds; 0 when the
// word there is none.
std::uint64_t UnitAfter(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < text.size() && IsLetter(text[end])) ++end;
    const std::string_view word = text.substr(at, end - at);
    // Unit names are lower case, so setting the 0x20 bit of each letter read ignores case; the
    // whole word must match, so "secondsx" or an empty word gives 0.
    for (const Unit& unit : kUnits)
        if (std::equal(word.begin(), word.end(), unit.name.begin(), unit.name.end(),
                       [](char c, char lower) { return (c | 0x20) == lower; }))
            return unit.milliseconds;
    return 0;
}

// 1985000 thousandths of a millisecond give (1985000 + 999) / 1000 = 1985 ms; 1500 of a second
// give 1500 ms; 2500 of a minute give 150000 ms.
milliseconds Wait(std::uint64_t thousandths, std::uint64_t unitMilliseconds) {
    // Thousandths of a unit of u milliseconds are u/1000 ms each; rounded up.
    const std::uint64_t ms = unitMilliseconds == 1 ? (thousandths + 999) / 1000
                                                   : thousandths * (unitMilliseconds / 1000);
    return std::min(
        milliseconds(static_cast<milliseconds::rep>(std::min<std::uint64_t>(ms, kSaturated))),
        kLongestFloodWait);
}

}  // namespace

std::optional<milliseconds> FloodWaitOf(std::string_view extraMsg) noexcept {
    std::optional<milliseconds> firstNumber;
    // Each pass skips a non-digit or reads at least one digit, so the scan always moves on. In
    // "wait 3 or 500ms" the 3 is kept as 3000 ms, but 500ms returns 500 ms.
    for (std::size_t at = 0; at < extraMsg.size();) {
        if (!IsDigit(extraMsg[at])) {
            ++at;
            continue;
        }
        const std::uint64_t thousandths = ReadThousandths(extraMsg, at);
        if (const std::uint64_t unit = UnitAfter(extraMsg, at)) return Wait(thousandths, unit);
        if (!firstNumber) firstNumber = Wait(thousandths, 1000);
    }
    return firstNumber;
}

bool IsUsableFloodLimit(std::int64_t commands, std::int64_t windowSeconds) noexcept {
    return commands >= 1 && windowSeconds >= 1 && windowSeconds <= kLongestServerFloodWindowSeconds;
}

FloodPacer::Clock::time_point FloodPacer::NextSend(Clock::time_point now, std::int32_t commands,
                                                   milliseconds window) const {
    // With 10 commands in 3000 ms and sends at t0 to t9, the next may go at t0 + 3000 ms.
    if (commands <= 0 || FCounted.size() < static_cast<std::size_t>(commands)) return now;
    // The oldest of the last `commands` counted must be a window old.
    return std::max(now, FCounted[FCounted.size() - static_cast<std::size_t>(commands)] + window);
}

void FloodPacer::Count(Clock::time_point at, std::int32_t commands) {
    FCounted.push_back(at);
    // At least one time is kept even with pacing off. Raising `commands` later leaves too few
    // times, so sends go at once until enough are counted again.
    const std::size_t keep = static_cast<std::size_t>(std::max(commands, 1));
    while (FCounted.size() > keep) FCounted.pop_front();
}

std::optional<milliseconds> FloodResendPolicy::RefusalWait(std::string_view errorLine,
                                                           milliseconds window) {
    if (Int64Of("id", errorLine) != kFloodingError) return std::nullopt;
    // With no number in the message the wait is one window, a negative window taken as zero; a
    // window of -5 ms thus gives 100 ms.
    const auto wait = FloodWaitOf(ValueOf("extra_msg", errorLine))
                          .value_or(std::max(window, milliseconds(0)));
    return std::max(wait, kShortestFloodWait);
}

FloodStep FloodResendPolicy::After(std::string_view errorLine, Clock::time_point replied) {
    // Counted first, so the first reply makes 1 and the 20th refusal gives up after the 20th send.
    ++FSent;
    const auto wait = RefusalWait(errorLine, FWindow);
    if (!wait) return {};
    if (FSent >= kMostFloodAttempts) return {FloodStep::Action::kGiveUp, {}};
    // Fixed at the first refusal: with a 60 s limit, a refusal at T+59 s asking 2 s would resend
    // past T+60 s, so it gives up.
    if (!FResendUntil) FResendUntil = replied + FRetryLimit;
    if (replied + *wait > *FResendUntil) return {FloodStep::Action::kGiveUp, {}};
    return {FloodStep::Action::kResend, replied + *wait};
}

}  // namespace quorvell
