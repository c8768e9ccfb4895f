#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hulmaris {

// The "FloodControl" setting: how the tool keeps within the server's limit on query commands.
//   auto    waits out a refusal (error 524) and sends the command again; paces the commands at
//           the server's own limit (read with instanceinfo after the login, or 10 per 3 s) unless
//           the host is a loopback address, which a server's query allowlist holds from the start
//   off     neither: the first refusal ends the run
//   N/S     waits out refusals and sends at most N commands within any S seconds
struct FloodControl {
    enum class Mode { kAuto, kOff, kPaced };
    Mode mode = Mode::kAuto;
    std::int32_t commands = 0;  // kPaced only
    std::int32_t windowMs = 0;  // kPaced only

    bool operator==(const FloodControl&) const = default;
};

// The limits N/S is held to: N from 1 to kMostFloodCommands, S above 0 and at most
// kLongestFloodWindowMs / 1000, in steps of a millisecond.
inline constexpr std::int32_t kMostFloodCommands = 10000;
inline constexpr std::int32_t kLongestFloodWindowMs = 3600 * 1000;

// "auto", "off" (letter case ignored; an empty text is "auto") or "N/S": N a whole number, S a
// decimal number of seconds with at most three places after the point ("10/3", "4/1.5"), blanks
// around either allowed. Nothing for any other text. Never throws.
std::optional<FloodControl> ParseFloodControl(std::string_view text) noexcept;
// The text ParseFloodControl reads back as `flood`: "auto", "off", "10/3", "4/1.5".
std::string FormatFloodControl(const FloodControl& flood);

// Whether `host` (as the "Host" setting holds it) names this machine's loopback interface:
// "localhost", an IPv4 address in 127.0.0.0/8 written as four decimal numbers, or ::1 and
// ::ffff:127.x.y.z in any IPv6 form, with or without brackets. Anything else, names that may
// resolve to loopback included, counts as remote, so the check errs on the side of pacing.
bool IsLoopbackHost(std::string_view host);

}  // namespace hulmaris
