#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec.h"

namespace quorvell::testing {

using EventEntry = std::map<std::string, std::string>;

// An event's `|` entries as key/value pairs, unescaped, read straight from its line (the name
// first, then the entries; a value never holds a raw blank or bar): the test's own reading.
inline std::vector<EventEntry> EventEntries(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::vector<EventEntry> entries;
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return entries;
    line.remove_prefix(blank + 1);
    EventEntry entry;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        const bool endOfEntry = i == line.size() || line[i] == '|';
        if (!endOfEntry && line[i] != ' ') continue;
        const std::string_view pair = line.substr(start, i - start);
        const std::size_t eq = pair.find('=');
        if (!pair.empty())
            entry[std::string(pair.substr(0, eq))] =
                eq == std::string_view::npos ? "" : Unescape(pair.substr(eq + 1));
        if (endOfEntry) entries.push_back(std::exchange(entry, {}));
        start = i + 1;
    }
    return entries;
}

}  // namespace quorvell::testing
