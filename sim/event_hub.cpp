/*
 * Queues event lines per connection, fans raised events out to the connections that want them, and
 * writes a world's scripted events on a timeline. Raise offers a line to each live mailbox under
 * the hub's lock, and a mailbox queues it only if its server and registration bits match. Take
 * later swaps the queue out. The hub holds boxes weakly, so a closed connection's box drops out at
 * the next Open.
 */
#include "event_hub.h"

#include <algorithm>

namespace quorvell::sim {

std::optional<EventKind> EventKindNamed(std::string_view name) {
    if (name == "server") return EventKind::kServer;
    if (name == "channel") return EventKind::kChannel;
    if (name == "textserver") return EventKind::kTextServer;
    if (name == "textchannel") return EventKind::kTextChannel;
    if (name == "textprivate") return EventKind::kTextPrivate;
    if (name == "tokenused") return EventKind::kTokenUsed;
    return std::nullopt;
}

void Mailbox::Select(std::int64_t sid) {
    std::lock_guard lock(FMutex);
    // Reselecting the same server keeps the registrations and the queued lines; any other server,
    // 0 included, clears both.
    if (sid == FServer) return;
    FServer = sid;
    FKinds = 0;
    FWaiting.clear();
}

void Mailbox::Register(EventKind kind) {
    std::lock_guard lock(FMutex);
    FKinds |= static_cast<unsigned>(kind);
    if (!FFirstRegistration) FFirstRegistration = Clock::now();
}

void Mailbox::UnregisterAll() {
    std::lock_guard lock(FMutex);
    FKinds = 0;
    FWaiting.clear();
}

bool Mailbox::Registered() const {
    std::lock_guard lock(FMutex);
    return FKinds != 0;
}

std::optional<Clock::time_point> Mailbox::FirstRegistration() const {
    std::lock_guard lock(FMutex);
    return FFirstRegistration;
}

bool Mailbox::Offer(std::int64_t sid, EventKind kind, std::string_view line) {
    std::lock_guard lock(FMutex);
    // Server 0 means none selected, so a line raised for server 0 is never queued.
    if (sid == 0 || sid != FServer || (FKinds & static_cast<unsigned>(kind)) == 0) return false;
    FWaiting += line;
    return true;
}

bool Mailbox::OnServer(std::int64_t sid) const {
    std::lock_guard lock(FMutex);
    return sid != 0 && sid == FServer;
}

bool Mailbox::Take(std::string& into) {
    into.clear();
    std::lock_guard lock(FMutex);
    if (FWaiting.empty()) return false;
    // The swap hands over the bytes without a copy and gives the mailbox the caller's emptied
    // buffer to refill.
    into.swap(FWaiting);
    return true;
}

std::shared_ptr<Mailbox> EventHub::Open(std::int64_t clientId) {
    auto box = std::make_shared<Mailbox>(clientId);
    std::lock_guard lock(FMutex);
    std::erase_if(FBoxes, [](const std::weak_ptr<Mailbox>& b) { return b.expired(); });
    FBoxes.push_back(box);
    return box;
}

template <class Visit>
void EventHub::ForEach(Visit visit) {
    std::lock_guard lock(FMutex);
    for (const auto& weak : FBoxes)
        if (const auto box = weak.lock()) visit(*box);
}

void EventHub::Raise(std::int64_t sid, EventKind kind, std::string_view line,
                     std::span<const std::int64_t> only) {
    ForEach([&](Mailbox& box) {
        if (only.empty() || std::find(only.begin(), only.end(), box.ClientId()) != only.end())
            box.Offer(sid, kind, line);
    });
}

bool EventHub::OnServer(std::int64_t sid, std::int64_t clientId) {
    bool found = false;
    ForEach(
        [&](Mailbox& box) { found = found || (box.ClientId() == clientId && box.OnServer(sid)); });
    return found;
}

std::optional<Clock::time_point> ScriptPlayer::NextDue() const {
    if (!FStart || FNext >= FScript.size()) return std::nullopt;
    return *FStart + FScript[FNext].after;
}

void ScriptPlayer::Play(Clock::time_point now, bool deliver,
                        const std::function<void(std::string_view)>& write) {
    std::size_t written = 0;
    for (std::optional<Clock::time_point> due; (due = NextDue()) && *due <= now;) {
        // The slice is checked before each write, so a call can overshoot by one write: a 200-byte
        // line sent 10000 times batches 1310 copies (262000 bytes); after four writes 1048000 is
        // under 1048576, the fifth brings 1310000, and 3450 copies wait for the next call.
        if (written >= kSlice) return;  // the rest at the next call, after a look for commands
        const ScriptedEvent& entry = FScript[FNext];
        const std::uint64_t left = entry.count - FPlayed;
        // Undelivered or empty entries are consumed whole without adding to `written`; an empty
        // line also never reaches the batch division below.
        if (!deliver || entry.line.empty()) {
            FPlayed = entry.count;
        } else if (left == 1 || entry.line.size() >= kBatch / 2) {
            write(entry.line);
            written += entry.line.size();
            ++FPlayed;
        } else {
            // Built once per entry and kept across calls while FBatchOf names it.
            if (FBatchOf != FNext) {
                FBatch.clear();
                while (FBatch.size() + entry.line.size() <= kBatch) FBatch += entry.line;
                FBatchOf = FNext;
            }
            const std::uint64_t copies =
                std::min<std::uint64_t>(left, FBatch.size() / entry.line.size());
            const std::size_t bytes = static_cast<std::size_t>(copies) * entry.line.size();
            write(std::string_view(FBatch).substr(0, bytes));
            written += bytes;
            FPlayed += copies;
        }
        if (FPlayed >= entry.count) {
            ++FNext;
            FPlayed = 0;
        }
    }
}

}  // namespace quorvell::sim
