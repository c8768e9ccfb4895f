#include "events.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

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

// Reads one entry's pairs into `pairs`, refilling the strings it holds.
void ReadPairs(std::string_view entry, std::vector<TEventPair>& pairs) {
    std::size_t count = 0;
    const char* at = entry.data();
    const char* const end = at + entry.size();
    while (at != end) {
        if (*at == ' ') {
            ++at;
            continue;
        }
        const char* const keyStart = at;
        at = FindEither(at, end, ' ', '=');
        if (count == pairs.size()) pairs.emplace_back();
        TEventPair& pair = pairs[count++];
        pair.key.assign(keyStart, at);
        if (at == end || *at == ' ') {
            pair.value.clear();
            continue;
        }
        const char* const valueStart = ++at;
        at = FindEither(at, end, ' ', ' ');
        UnescapeInto(std::string_view(valueStart, static_cast<std::size_t>(at - valueStart)),
                     pair.value);
    }
    pairs.resize(count);
}

}  // namespace

namespace detail {
std::string_view EventBody(std::string_view line) {
    const std::size_t blank = line.find(' ');
    return blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
}
}  // namespace detail

bool ParseEvent(std::string_view line, TEvent& event) {
    if (!line.starts_with(kEventHead)) return false;
    // The event's strings and lists are refilled where they stand, so a program that takes one
    // event after another into the same TEvent reuses their memory. `line` may be event.line
    // itself: it is read before it is replaced.
    event.name.assign(line.substr(0, line.find(' ')).substr(kEventHead.size()));
    // The entries are split at "|" as a list reply's data line is: a trailing "|" adds none.
    std::size_t count = 0;
    for (std::string_view body = detail::EventBody(line); !body.empty();) {
        const std::size_t bar = std::min(body.find('|'), body.size());
        if (count == event.entries.size()) event.entries.emplace_back();
        ReadPairs(body.substr(0, bar), event.entries[count++]);
        body.remove_prefix(std::min(bar + 1, body.size()));
    }
    event.entries.resize(count);
    if (count > 0)
        event.fields = event.entries.front();
    else
        event.fields.clear();
    if (line.data() != event.line.data() || line.size() != event.line.size())
        event.line.assign(line);
    return true;
}

}  // namespace quorvell
