#include "events.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "codec.h"

namespace quorvell {
namespace {

constexpr std::string_view kEventHead = "notify";

// The first of `at`..`end` that is `a` or `b` (`end` when none is). Eight bytes at a time: the
// fields are short, and a search call per field costs more than the bytes it passes.
const char* FindEither(const char* at, const char* const end, char a, char b) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
        // The high bit of every byte equal to `c`: exact for the lowest such byte, which is all
        // that is read (a byte above it may show falsely).
        const auto equalTo = [](std::uint64_t word, char c) {
            const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
            return (x - kOnes) & ~x & kHigh;
        };
        for (; end - at >= 8; at += 8) {
            std::uint64_t word;
            std::memcpy(&word, at, 8);
            if (const std::uint64_t found = equalTo(word, a) | equalTo(word, b))
                return at + std::countr_zero(found) / 8;
        }
    }
    while (at != end && *at != a && *at != b) ++at;
    return at;
}

// Hands each pair of `entry` to `visit(key, value still escaped)`, in order, until it returns
// false. A key that stands without "=" has an empty value.
template <class Visit>
void ForEachPair(std::string_view entry, Visit visit) {
    const char* at = entry.data();
    const char* const end = at + entry.size();
    while (at != end) {
        if (*at == ' ') {
            ++at;
            continue;
        }
        const char* const keyStart = at;
        at = FindEither(at, end, ' ', '=');
        const std::string_view key(keyStart, static_cast<std::size_t>(at - keyStart));
        const char* valueStart = at;
        if (at != end && *at == '=') {
            valueStart = at + 1;
            at = FindEither(valueStart, end, ' ', ' ');
        }
        if (!visit(key, std::string_view(valueStart, static_cast<std::size_t>(at - valueStart))))
            return;
    }
}

std::vector<TEventPair> ReadPairs(std::string_view entry) {
    std::vector<TEventPair> pairs;
    ForEachPair(entry, [&](std::string_view key, std::string_view value) {
        TEventPair& pair = pairs.emplace_back();
        pair.key.assign(key);
        UnescapeInto(value, pair.value);
        return true;
    });
    return pairs;
}

// The first entry: up to the first "|".
std::string_view FirstEntry(std::string_view line) {
    const std::string_view body = detail::EventBody(line);
    return body.substr(0, body.find('|'));
}

}  // namespace

namespace detail {
std::string_view EventBody(std::string_view line) {
    const std::size_t blank = line.find(' ');
    return blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
}
}  // namespace detail

std::vector<TEventPair> TEvent::Pairs() const { return ReadPairs(FirstEntry(line)); }

std::vector<std::vector<TEventPair>> TEvent::Entries() const {
    // The entries are split at "|" as a list reply's data line is: a trailing "|" adds none.
    std::vector<std::vector<TEventPair>> entries;
    for (std::string_view body = detail::EventBody(line); !body.empty();) {
        const std::size_t bar = std::min(body.find('|'), body.size());
        entries.push_back(ReadPairs(body.substr(0, bar)));
        body.remove_prefix(std::min(bar + 1, body.size()));
    }
    return entries;
}

std::optional<std::string> TEvent::Value(std::string_view key) const {
    std::optional<std::string> found;
    ForEachPair(FirstEntry(line), [&](std::string_view pairKey, std::string_view value) {
        if (pairKey != key) return true;
        UnescapeInto(value, found.emplace());
        return false;
    });
    return found;
}

bool ParseEvent(std::string_view line, TEvent& event) {
    if (line.size() < kEventHead.size() ||
        std::memcmp(line.data(), kEventHead.data(), kEventHead.size()) != 0)
        return false;
    // `line` may be event.line itself: the name is read before the line is replaced.
    event.name.assign(line.substr(0, line.find(' ')).substr(kEventHead.size()));
    if (line.data() != event.line.data() || line.size() != event.line.size())
        event.line.assign(line);
    return true;
}

}  // namespace quorvell
