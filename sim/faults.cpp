/*
 * Turns fault texts into rules and decides, for each command received, which rules fire.
 * ParseFaultRule peels the text from the right: for failures the "=ID" or "=ID:FIELDS" part first,
 * then an optional "#N", leaving a bare command word. Faults::Next counts each occurrence of a
 * command some rule names, under one lock shared by all connections, and merges the rules matching
 * that count.
 */
#include "faults.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace quorvell::sim {
namespace {

// True only when the whole text is a number: "12" passes, while "", "12x", " 12" and "+12" fail,
// and so does a value out of Int's range.
template <class Int>
bool ParseNumber(std::string_view text, Int& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The wire text with every "\xHH" turned into the byte HH; other escapes stay as they are.
std::string RawBytes(std::string_view fields) {
    std::string bytes;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] != '\\' || i + 1 == fields.size()) {
            bytes += fields[i];
            continue;
        }
        if (fields[i + 1] != 'x') {
            bytes.append(fields.substr(i, 2));  // "\\x" is an escaped backslash and an "x"
            ++i;
            continue;
        }
        // A "\x" cut short by the end, or followed by a non-hex character, throws; "\x7f" gives 7
        // * 16 + 15 = 127 and skips the three characters after the backslash.
        const int high = i + 2 < fields.size() ? HexDigit(fields[i + 2]) : -1;
        const int low = i + 3 < fields.size() ? HexDigit(fields[i + 3]) : -1;
        if (high < 0 || low < 0)
            throw std::invalid_argument("\\x needs two hex digits: \"" + std::string(fields) +
                                        "\"");
        bytes += static_cast<char>(high * 16 + low);
        i += 3;
    }
    return bytes;
}

}  // namespace

FaultRule ParseFaultRule(FaultKind kind, std::string_view text) {
    FaultRule rule;
    rule.kind = kind;
    if (kind == FaultKind::kFailText) {
        const std::size_t eq = text.find('=');
        // The colon is searched from the '=', so the first colon after it splits the id from
        // FIELDS and later colons stay in FIELDS: "use#2=3329:msg=a:b" gives id 3329, errorLine
        // "error id=3329 msg=a:b", and leaves "use#2".
        const std::size_t colon = text.find(':', eq == std::string_view::npos ? 0 : eq);
        if (eq == std::string_view::npos || colon == std::string_view::npos ||
            !ParseNumber(text.substr(eq + 1, colon - eq - 1), rule.errorId) || rule.errorId < 0)
            throw std::invalid_argument(
                "expected COMMAND=ID:FIELDS or COMMAND#N=ID:FIELDS, got \"" + std::string(text) +
                "\"");
        const std::string fields = RawBytes(text.substr(colon + 1));
        rule.errorLine = "error id=" + std::to_string(rule.errorId);
        if (!fields.empty()) rule.errorLine += " " + fields;
        text = text.substr(0, eq);
    }
    if (kind == FaultKind::kFail) {
        const std::size_t eq = text.find('=');
        // Everything after the '=' must be the number, so "use=5:x" is rejected here, as is a
        // negative id.
        if (eq == std::string_view::npos || !ParseNumber(text.substr(eq + 1), rule.errorId) ||
            rule.errorId < 0)
            throw std::invalid_argument("expected COMMAND=ID or COMMAND#N=ID, got \"" +
                                        std::string(text) + "\"");
        text = text.substr(0, eq);
    }
    // Runs for every kind, on what is left once any "=..." part is cut: "use#2" sets occurrence 2,
    // "use#0" and "use#" throw, and without '#' occurrence stays 0, meaning every occurrence.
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

TransferFaultRule ParseTransferFault(std::string_view text) {
    TransferFaultRule rule;
    const std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        if (!ParseNumber(text.substr(hash + 1), rule.occurrence) || rule.occurrence < 1)
            throw std::invalid_argument("the occurrence after \"#\" must be 1 or more: \"" +
                                        std::string(text) + "\"");
        text = text.substr(0, hash);
    }
    if (text == "close-mid-file")
        rule.kind = TransferFaultKind::kCloseMidFile;
    else if (text == "extra-bytes")
        rule.kind = TransferFaultKind::kExtraBytes;
    else if (text == "missing-bytes")
        rule.kind = TransferFaultKind::kMissingBytes;
    else if (text == "stall")
        rule.kind = TransferFaultKind::kStall;
    else
        throw std::invalid_argument(
            "expected close-mid-file, extra-bytes, missing-bytes or stall (each with an optional "
            "#N), got \"" +
            std::string(text) + "\"");
    return rule;
}

FaultAction Faults::Next(std::string_view command) {
    FaultAction action;
    // Only words that a rule names are counted, so odd input cannot grow the table.
    const bool named = std::any_of(FRules.begin(), FRules.end(),
                                   [&](const FaultRule& r) { return r.command == command; });
    if (!named) return action;

    // Nothing in Faults changes FRules after construction, so the check above reads it without the
    // lock.
    std::lock_guard lock(FMutex);
    auto seen = FSeen.find(command);
    // std::less<> lets the lookup take the string_view as is; a string is made only on a word's
    // first occurrence.
    if (seen == FSeen.end()) seen = FSeen.emplace(std::string(command), 0).first;
    // Counting starts at 1: the second "use" received matches a "use#2" rule and any "use" rule
    // without '#'.
    const int occurrence = ++seen->second;
    for (const auto& rule : FRules) {
        if (rule.command != command || (rule.occurrence != 0 && rule.occurrence != occurrence))
            continue;
        // Flags from every matching rule are combined; among several fail or fail-text rules, the
        // first in FRules order gives the id or line.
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
            case FaultKind::kFailText:
                if (!action.errorLine) action.errorLine = rule.errorLine;
                break;
            case FaultKind::kEndlessReply:
                action.endlessReply = true;
                break;
            case FaultKind::kEventBeforeData:
                action.eventBeforeData = true;
                break;
            case FaultKind::kEventBeforeError:
                action.eventBeforeError = true;
                break;
            case FaultKind::kEventMidReply:
                action.eventMidReply = true;
                break;
        }
    }
    return action;
}

}  // namespace quorvell::sim
