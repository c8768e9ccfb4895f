#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Server events: what a connection registered for, the events that wait to be written to it,
// and the events a world scripts. Knows nothing of sockets.
namespace quorvell::sim {

using Clock = std::chrono::steady_clock;

// What "servernotifyregister event=..." names.
enum class EventKind : unsigned {
    kServer = 1,
    kChannel = 2,
    kTextServer = 4,
    kTextChannel = 8,
    kTextPrivate = 16,
    kTokenUsed = 32,
};
std::optional<EventKind> EventKindNamed(std::string_view name);

// A realistic event line with its line end (escapes, umlauts, an emoji), for bursts and the
// event faults.
inline constexpr std::string_view kSampleEvent =
    "notifytextmessage targetmode=3 "
    "msg=Grüße\\saus\\sMünchen\\s🎧\\s–\\s50%\\p100%\\s\\/\\s\\\\o\\/ "
    "invokerid=7 invokername=Jürgen\\sGroß invokeruid=erox2n9z0KFsKJ74cA8dBWQlIVs=\n\r";

// `count` copies of `line`, sent `after` the connection's first registration.
struct ScriptedEvent {
    std::chrono::milliseconds after{0};
    std::uint64_t count = 1;
    std::string line;  // a notify line as on the wire, with its line end
};

// One connection's registrations and the events that wait to be written to it. Registrations
// hold for the virtual server the connection has selected; selecting another drops them.
class Mailbox {
public:
    explicit Mailbox(std::int64_t clientId) : FClientId(clientId) {}

    std::int64_t ClientId() const { return FClientId; }
    // The connection's selected server (0: none).
    void Select(std::int64_t sid);
    void Register(EventKind kind);
    // Drops every registration and the events not yet written.
    void UnregisterAll();
    bool Registered() const;
    // The time of the first registration, kept after an unregister.
    std::optional<Clock::time_point> FirstRegistration() const;

    // Takes `line` when the connection is on server `sid` and registered for `kind`.
    bool Offer(std::int64_t sid, EventKind kind, std::string_view line);
    bool OnServer(std::int64_t sid) const;
    // Swaps the waiting events into `into` (emptied first); false when none waited.
    bool Take(std::string& into);

private:
    const std::int64_t FClientId;
    mutable std::mutex FMutex;
    std::int64_t FServer = 0;
    unsigned FKinds = 0;  // EventKind bits
    std::optional<Clock::time_point> FFirstRegistration;
    std::string FWaiting;
};

// Every connection's mailbox; what a command changes is raised here.
class EventHub {
public:
    std::shared_ptr<Mailbox> Open(std::int64_t clientId);

    // Gives `line` (with its line end) to the connections on server `sid` registered for
    // `kind`; with `only`, to those of these client ids alone.
    void Raise(std::int64_t sid, EventKind kind, std::string_view line,
               std::span<const std::int64_t> only = {});
    // Whether a connection with `clientId` has server `sid` selected.
    bool OnServer(std::int64_t sid, std::int64_t clientId);

private:
    template <class Visit>
    void ForEach(Visit visit);

    std::mutex FMutex;
    std::vector<std::weak_ptr<Mailbox>> FBoxes;  // a closed connection's box expires
};

// Plays a world's script to one connection from its first registration on. A burst is written
// many copies to a write, in slices, so that commands are still answered while it runs and no
// event costs an allocation.
class ScriptPlayer {
public:
    // `script` sorted by `after`, outliving the player.
    explicit ScriptPlayer(const std::vector<ScriptedEvent>& script) : FScript(script) {}

    void Start(Clock::time_point at) {
        if (!FStart) FStart = at;
    }
    // When the next event is due; nothing before Start() and once all is played.
    std::optional<Clock::time_point> NextDue() const;
    // Plays what is due by `now`, about a slice at most; due events are dropped unwritten when
    // `deliver` is false (the connection has unregistered).
    void Play(Clock::time_point now, bool deliver,
              const std::function<void(std::string_view)>& write);

private:
    static constexpr std::size_t kSlice = 1 << 20;
    static constexpr std::size_t kBatch = 256 * 1024;

    const std::vector<ScriptedEvent>& FScript;
    std::optional<Clock::time_point> FStart;
    std::size_t FNext = 0;      // the entry being played
    std::uint64_t FPlayed = 0;  // copies of it written
    std::string FBatch;         // copies of the entry's line, for one write
    std::size_t FBatchOf = static_cast<std::size_t>(-1);
};

}  // namespace quorvell::sim
