#include "faults.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace quorvell::sim {
namespace {

template <class Int>
bool ParseNumber(std::string_view text, Int& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

FaultRule ParseFaultRule(FaultKind kind, std::string_view text) {
    FaultRule rule;
    rule.kind = kind;
    if (kind == FaultKind::kFail) {
        const std::size_t eq = text.find('=');
        if (eq == std::string_view::npos || !ParseNumber(text.substr(eq + 1), rule.errorId) ||
            rule.errorId < 0)
            throw std::invalid_argument("expected COMMAND=ID or COMMAND#N=ID, got \"" +
                                        std::string(text) + "\"");
        text = text.substr(0, eq);
    }
    const std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        if (!ParseNumber(text.substr(hash + 1), rule.occurrence) || rule.occurrence < 1)
            throw std::invalid_argument("the occurrence after \"#\" must be 1 or more: \"" +
                                        std::string(text) + "\"");
        text = text.substr(0, hash);
    }
    if (text.empty() || text.find(' ') != std::string_view::npos)
        throw std::invalid_argument("expected a command word, got \"" + std::string(text) + "\"");
    rule.command = text;
    return rule;
}

FaultAction Faults::Next(std::string_view command) {
    FaultAction action;
    // Only words that a rule names are counted, so odd input cannot grow the table.
    const bool named = std::any_of(FRules.begin(), FRules.end(),
                                   [&](const FaultRule& r) { return r.command == command; });
    if (!named) return action;

    std::lock_guard lock(FMutex);
    auto seen = FSeen.find(command);
    if (seen == FSeen.end()) seen = FSeen.emplace(std::string(command), 0).first;
    const int occurrence = ++seen->second;
    for (const auto& rule : FRules) {
        if (rule.command != command || (rule.occurrence != 0 && rule.occurrence != occurrence))
            continue;
        switch (rule.kind) {
            case FaultKind::kStall:
                action.stall = true;
                break;
            case FaultKind::kCloseMidReply:
                action.closeMidReply = true;
                break;
            case FaultKind::kCloseAfter:
                action.closeAfter = true;
                break;
            case FaultKind::kFail:
                if (!action.failWith) action.failWith = rule.errorId;
                break;
        }
    }
    return action;
}

}  // namespace quorvell::sim
