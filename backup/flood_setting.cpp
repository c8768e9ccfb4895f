/*
 * Reads and writes the FloodControl setting and tells whether a host names the loopback interface,
 * using small parsers of decimal numbers, seconds, dotted quads and IPv6 groups. ParseFloodControl
 * trims the text, then reads the command count with WholeNumber and the window with Milliseconds;
 * FormatFloodControl writes the same form back. IsLoopbackHost strips brackets and a zone, then
 * tries the name, a dotted quad and IPv6 groups in turn. Each parser returns nothing rather than
 * throwing, and each bounds its numbers while reading.
 */
#include "flood_setting.h"

#include <algorithm>
#include <array>
#include <vector>

namespace hulmaris {
namespace {

// Only spaces and tabs are trimmed; any other byte, a CR say, stays and makes the text fail to
// parse.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// `lower` must already be lower-case: only ASCII A to Z in `text` is folded (by adding 32), so
// every other byte must match exactly.
bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (c != lower[i]) return false;
    }
    return true;
}

// Decimal digits only, at most `most`; nothing for anything else.
std::optional<std::int64_t> WholeNumber(std::string_view digits, std::int64_t most) {
    // An empty text is no number, so "/3" and "10/" are refused.
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : digits) {
        if (!IsDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
        // Checking after each digit keeps `value` at most ten times `most` plus 9, so it cannot
        // overflow for the limits used in this file.
        if (value > most) return std::nullopt;
    }
    return value;
}

// Seconds with at most three places after the point, in milliseconds.
std::optional<std::int64_t> Milliseconds(std::string_view seconds, std::int64_t most) {
    const std::size_t point = seconds.find('.');
    // The whole seconds are first held to most / 1000; the total is checked again below, so with
    // most 3600000 "3600" passes here and "3600.5" fails at the end.
    const auto whole = WholeNumber(seconds.substr(0, point), most / 1000);
    if (!whole) return std::nullopt;
    std::int64_t thousandths = 0;
    if (point != std::string_view::npos) {
        const std::string_view places = seconds.substr(point + 1);
        // A point needs one to three digits after it: "1." and "1.2345" are refused, and ".5" has
        // already failed above because its whole part is empty.
        if (places.empty() || places.size() > 3) return std::nullopt;
        const auto fraction = WholeNumber(places, 999);
        if (!fraction) return std::nullopt;
        // Scales the places to thousandths: "1.5" gives 5 * 100 = 500, so 1500 ms; "1.05" gives 5
        // * 10 = 50, so 1050 ms.
        thousandths = *fraction * (places.size() == 1 ? 100 : places.size() == 2 ? 10 : 1);
    }
    const std::int64_t ms = *whole * 1000 + thousandths;
    if (ms > most) return std::nullopt;
    return ms;
}

// An IPv4 address of four decimal numbers from 0 to 255, written without leading zeros (which
// some resolvers read as octal).
std::optional<std::array<int, 4>> DottedQuad(std::string_view text) {
    std::array<int, 4> parts{};
    for (std::size_t i = 0; i < 4; ++i) {
        // The first three parts end at a dot and the fourth takes the rest, so "1.2.3.4.5" fails
        // because "4.5" is not all digits.
        const std::size_t dot = i < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        const std::string_view part = text.substr(0, dot);
        // A lone "0" is allowed; "01" is not.
        if (part.size() > 1 && part.front() == '0') return std::nullopt;
        const auto value = WholeNumber(part, 255);
        if (!value) return std::nullopt;
        parts[i] = static_cast<int>(*value);
        text.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    return parts;
}

int HexDigit(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Groups of up to four hex digits separated by ":", the last two of which may be written as an
// IPv4 address; nothing when a group is malformed.
std::optional<std::vector<std::uint16_t>> HexGroups(std::string_view text) {
    std::vector<std::uint16_t> groups;
    // An empty side of "::" gives no groups rather than a failure, as for the head of "::1".
    if (text.empty()) return groups;
    for (;;) {
        const std::size_t colon = text.find(':');
        const std::string_view group = text.substr(0, colon);
        if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
            const auto quad = DottedQuad(group);
            if (!quad) return std::nullopt;
            groups.push_back(static_cast<std::uint16_t>((*quad)[0] << 8 | (*quad)[1]));
            groups.push_back(static_cast<std::uint16_t>((*quad)[2] << 8 | (*quad)[3]));
            return groups;
        }
        // An empty group (a leading, trailing or doubled colon) is refused, so a second "::" in
        // the tail fails here.
        if (group.empty() || group.size() > 4) return std::nullopt;
        unsigned value = 0;
        for (const char c : group) {
            const int digit = HexDigit(c);
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        groups.push_back(static_cast<std::uint16_t>(value));
        if (colon == std::string_view::npos) return groups;
        text.remove_prefix(colon + 1);
    }
}

// The eight groups of an IPv6 address in text form ("::" standing for a run of zero groups).
std::optional<std::array<std::uint16_t, 8>> Ipv6Groups(std::string_view text) {
    const std::size_t gap = text.find("::");
    std::optional<std::vector<std::uint16_t>> head, tail;
    if (gap == std::string_view::npos) {
        head = HexGroups(text);
        tail.emplace();
        if (!head || head->size() != 8) return std::nullopt;
    } else {
        head = HexGroups(text.substr(0, gap));
        tail = HexGroups(text.substr(gap + 2));
        // With "::" at most seven groups may be written, since the gap must stand for at least one
        // zero group.
        if (!head || !tail || head->size() + tail->size() > 7) return std::nullopt;
    }
    std::array<std::uint16_t, 8> groups{};
    std::copy(head->begin(), head->end(), groups.begin());
    // The head fills from the front and the tail from the back; the groups between stay zero.
    std::copy(tail->begin(), tail->end(), groups.end() - static_cast<std::ptrdiff_t>(tail->size()));
    return groups;
}

}  // namespace

std::optional<FloodControl> ParseFloodControl(std::string_view text) noexcept {
    text = TrimBlanks(text);
    if (text.empty() || EqualsIgnoringCase(text, "auto")) return FloodControl{};
    if (EqualsIgnoringCase(text, "off")) return FloodControl{FloodControl::Mode::kOff};
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto commands = WholeNumber(TrimBlanks(text.substr(0, slash)), kMostFloodCommands);
    const auto windowMs = Milliseconds(TrimBlanks(text.substr(slash + 1)), kLongestFloodWindowMs);
    // Zero commands or a zero window are refused too; the limits keep both values within int32 for
    // the casts below.
    if (!commands || *commands < 1 || !windowMs || *windowMs < 1) return std::nullopt;
    return FloodControl{FloodControl::Mode::kPaced, static_cast<std::int32_t>(*commands),
                        static_cast<std::int32_t>(*windowMs)};
}

std::string FormatFloodControl(const FloodControl& flood) {
    switch (flood.mode) {
        case FloodControl::Mode::kAuto:
            return "auto";
        case FloodControl::Mode::kOff:
            return "off";
        case FloodControl::Mode::kPaced:
            break;
    }
    // Whole seconds first, then any thousandths without trailing zeros: 1050 ms gives "1" and then
    // "050" from 1000 + 50 with its first digit cut, trimmed to ".05".
    std::string text = std::to_string(flood.commands) + "/" + std::to_string(flood.windowMs / 1000);
    if (const int thousandths = flood.windowMs % 1000) {
        std::string places = std::to_string(1000 + thousandths).substr(1);
        while (places.back() == '0') places.pop_back();
        text += "." + places;
    }
    return text;
}

bool IsLoopbackHost(std::string_view host) {
    // Brackets come off only as a pair around the whole text.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (EqualsIgnoringCase(host, "localhost") || EqualsIgnoringCase(host, "localhost."))
        return true;
    // A dotted quad decides on its own: loopback exactly when its first number is 127.
    if (const auto quad = DottedQuad(host)) return (*quad)[0] == 127;
    // A zone ("::1%lo") names the interface, not the address.
    const auto groups = Ipv6Groups(host.substr(0, host.find('%')));
    if (!groups) return false;
    const auto& g = *groups;
    const bool zeroHead = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0;
    if (zeroHead && g[5] == 0 && g[6] == 0 && g[7] == 1) return true;  // ::1
    return zeroHead && g[5] == 0xFFFF && g[6] >> 8 == 127;             // ::ffff:127.x.y.z
}

}  // namespace hulmaris
