#include "events.h"

#include <algorithm>
#include <utility>

#include "codec.h"

namespace quorvell {
namespace {

constexpr std::string_view kEventHead = "notify";

std::vector<TEventPair> PairsOf(std::string_view entry) {
    std::vector<TEventPair> pairs;
    while (!entry.empty()) {
        const std::size_t end = std::min(entry.find(' '), entry.size());
        const std::string_view field = entry.substr(0, end);
        entry.remove_prefix(std::min(end + 1, entry.size()));
        if (field.empty()) continue;
        const std::size_t equals = field.find('=');
        if (equals == std::string_view::npos)
            pairs.push_back({std::string(field), std::string()});
        else
            pairs.push_back(
                {std::string(field.substr(0, equals)), Unescape(field.substr(equals + 1))});
    }
    return pairs;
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
    TEvent parsed;
    parsed.name = line.substr(0, line.find(' ')).substr(kEventHead.size());
    for (const std::string_view entry : SplitEntries(detail::EventBody(line)))
        parsed.entries.push_back(PairsOf(entry));
    if (!parsed.entries.empty()) parsed.fields = parsed.entries.front();
    parsed.line = line;
    event = std::move(parsed);
    return true;
}

}  // namespace quorvell
