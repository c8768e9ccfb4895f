#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

// Flood protection as a server without the client on its query allowlist applies it.
namespace quorvell::sim {

using Clock = std::chrono::steady_clock;

struct FloodSettings {
    bool enforced = false;  // instanceinfo reports the values either way
    std::int64_t commands = 10;
    std::int64_t seconds = 3;
    std::int64_t banSeconds = 600;
    std::int64_t warnings = 2;  // 524 replies within one window before the next one bans
};

// The commands of one connection. More than `commands` in any `seconds` long window are refused
// with a wait, and the command is not run; a connection that goes on regardless (more than
// `warnings` refusals within one window) is banned at its next command over the limit. A refused
// command takes no slot, so a client that waits as told gets its command run.
class FloodGuard {
public:
    explicit FloodGuard(const FloodSettings& settings) : FSettings(settings) {}

    struct Verdict {
        enum Kind { kRun, kRefuse, kBan } kind = kRun;
        std::int64_t seconds = 0;  // kRefuse: until the window frees a slot, at least 1;
                                   // kBan: how long the ban holds
    };
    Verdict Admit(Clock::time_point now);

private:
    const FloodSettings FSettings;
    std::deque<Clock::time_point> FRun;      // commands run within the last window
    std::deque<Clock::time_point> FRefused;  // refusals within the last window
};

// Peer addresses banned for flooding, shared by all connections.
class BanList {
public:
    void Ban(const std::string& address, Clock::time_point until);
    // Whole seconds (rounded up) until the ban of `address` ends; 0 when it is not banned.
    std::int64_t SecondsLeft(std::string_view address, Clock::time_point now);

private:
    std::mutex FMutex;
    std::map<std::string, Clock::time_point, std::less<>> FUntil;
};

}  // namespace quorvell::sim
