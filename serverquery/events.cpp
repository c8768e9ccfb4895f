#include "events.h"

#include <algorithm>
#include <utility>

#include "codec.h"

namespace quorvell {
namespace {

constexpr std::string_view kEventHead = "notify";

// Reads one entry's pairs into `pairs`, refilling the strings it holds.
void ReadPairs(std::string_view entry, std::vector<TEventPair>& pairs) {
    std::size_t count = 0;
    while (!entry.empty()) {
        const std::size_t end = std::min(entry.find(' '), entry.size());
        const std::string_view field = entry.substr(0, end);
        entry.remove_prefix(std::min(end + 1, entry.size()));
        if (field.empty()) continue;
        if (count == pairs.size()) pairs.emplace_back();
        TEventPair& pair = pairs[count++];
        const std::size_t equals = field.find('=');
        pair.key.assign(field.substr(0, equals));
        if (equals == std::string_view::npos)
            pair.value.clear();
        else
            UnescapeInto(field.substr(equals + 1), pair.value);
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
