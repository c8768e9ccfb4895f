#pragma once

#include <map>
#include <string>
#include <vector>

#include "events.h"

namespace quorvell::testing {

using EventEntry = std::map<std::string, std::string>;

// An event's `|` entries, each as its keys' values: what a test compares whole.
inline std::vector<EventEntry> EventEntries(const TEvent& event) {
    std::vector<EventEntry> entries;
    for (const std::vector<TEventPair>& pairs : event.Entries()) {
        EventEntry& entry = entries.emplace_back();
        for (const TEventPair& pair : pairs) entry[pair.key] = pair.value;
    }
    return entries;
}

}  // namespace quorvell::testing
