#include "instance.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "session.h"
#include "snapshot.h"

namespace quorvell::sim {
namespace {

// Reads command lines off a link. A command ends in LF; the CR that our client sends after the
// LF, or that a terminal sends before it, is dropped. Bytes go straight into one buffer that
// doubles when full and is scanned once, so a deploy of a gigabyte costs large reads and no
// rescans, and its line can become the stored snapshot without a copy.
class CommandReader {
public:
    CommandReader(Link& link, std::uint64_t bytesPerSecond, StopSignal& stop)
        : FLink(link), FBytesPerSecond(bytesPerSecond), FStop(stop) {}

    // The next command line, valid until the next call; nothing once the peer has gone.
    std::optional<std::string_view> Next() {
        for (;;) {
            const void* lf = FEnd > FScanned
                                 ? std::memchr(FData.get() + FScanned, '\n', FEnd - FScanned)
                                 : nullptr;
            if (lf) {
                const std::size_t at = static_cast<const char*>(lf) - FData.get();
                std::string_view text(FData.get() + FBegin, at - FBegin);
                FBegin = FScanned = at + 1;
                FLastLine = text.size();
                if (!text.empty() && text.front() == '\r') text.remove_prefix(1);
                if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
                return text;
            }
            FScanned = FEnd;
            if (!ReadMore()) return std::nullopt;
        }
    }

    // Gives up the buffer that holds the line Next() returned last, so that the line outlives
    // the next call; the reading goes on in a fresh buffer with the bytes that followed the
    // line. Nothing when the line is too short for that to beat a copy, or would keep a buffer
    // mostly empty.
    std::shared_ptr<const void> KeepLastLine() {
        if (FLastLine < kMinRead || FLastLine < FCapacity / 2) return nullptr;
        const std::size_t rest = FEnd - FBegin;
        const std::size_t capacity = std::max(rest + kMinRead, 2 * kMinRead);
        char* fresh = static_cast<char*>(std::malloc(capacity));
        if (!fresh) throw std::bad_alloc();
        std::memcpy(fresh, FData.get() + FBegin, rest);
        std::shared_ptr<const void> kept(FData.release(), Free{});
        FData.reset(fresh);
        FCapacity = capacity;
        FScanned -= FBegin;
        FEnd = rest;
        FBegin = 0;
        FLastLine = 0;
        return kept;
    }

    // Reads and drops whatever comes until the peer goes.
    void Drain() {
        FBegin = FEnd = FScanned = 0;
        MakeRoom();
        while (FLink.Read({FData.get(), FCapacity}) > 0) {
        }
    }

private:
    static constexpr std::size_t kMinRead = 64 * 1024;

    bool ReadMore() {
        MakeRoom();
        std::size_t want = FCapacity - FEnd;
        if (FBytesPerSecond > 0)
            want = static_cast<std::size_t>(std::min<std::uint64_t>(
                want, std::clamp<std::uint64_t>(FBytesPerSecond / 20, 1, kMinRead)));
        const std::size_t n = FLink.Read({FData.get() + FEnd, want});
        if (n == 0) return false;
        FEnd += n;
        return FBytesPerSecond == 0 || Pace(n);
    }

    // Keeps the reading at the set rate; a pause of the peer does not earn it a burst later.
    bool Pace(std::size_t bytes) {
        const Clock::time_point now = Clock::now();
        FDue = std::max(FDue, now) +
               std::chrono::duration_cast<Clock::duration>(
                   std::chrono::duration<double>(static_cast<double>(bytes) / FBytesPerSecond));
        return FDue <= now || FStop.WaitFor(FDue - now);
    }

    // At least kMinRead bytes free after FEnd: the unread bytes move to the front, and the buffer
    // doubles when that is not enough. realloc moves the pages of a large buffer instead of
    // copying them.
    void MakeRoom() {
        if (FBegin == FEnd) FBegin = FScanned = FEnd = 0;  // all handed out: start over
        if (FCapacity - FEnd >= kMinRead) return;
        const std::size_t kept = FEnd - FBegin;
        if (FBegin > 0) std::memmove(FData.get(), FData.get() + FBegin, kept);
        FScanned -= FBegin;
        FEnd = kept;
        FBegin = 0;
        if (FCapacity - FEnd >= kMinRead && kept <= FCapacity / 2) return;
        const std::size_t capacity = std::max(FCapacity * 2, kept + kMinRead);
        char* data = static_cast<char*>(std::realloc(FData.get(), capacity));
        if (!data) throw std::bad_alloc();
        static_cast<void>(FData.release());
        FData.reset(data);
        FCapacity = capacity;
    }

    Link& FLink;
    const std::uint64_t FBytesPerSecond;
    StopSignal& FStop;
    struct Free {
        void operator()(char* data) const { std::free(data); }
    };
    std::unique_ptr<char, Free> FData;
    std::size_t FCapacity = 0;
    std::size_t FBegin = 0;    // the first byte not yet handed out
    std::size_t FScanned = 0;  // bytes before this hold no LF
    std::size_t FEnd = 0;
    std::size_t FLastLine = 0;  // the size of the line Next() returned last
    Clock::time_point FDue{};
};

void Write(Link& link, std::string_view bytes, bool byteByByte) {
    if (!byteByByte) return link.Write(bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) link.Write(bytes.substr(i, 1));
}

}  // namespace

void StopSignal::Stop() {
    {
        std::lock_guard lock(FMutex);
        FStopped = true;
    }
    FChanged.notify_all();
}

bool StopSignal::Stopped() {
    std::lock_guard lock(FMutex);
    return FStopped;
}

bool StopSignal::WaitFor(Clock::duration duration) {
    std::unique_lock lock(FMutex);
    return !FChanged.wait_for(lock, duration, [this] { return FStopped; });
}

Instance::Instance(World world, std::vector<FaultRule> faults, const ServeSettings& settings)
    : FSettings(settings), FFaults(std::move(faults)) {
    FWorld.world = std::move(world);
}

bool Instance::IsQueryLogin(std::string_view name, std::string_view password) {
    std::lock_guard lock(FWorld.mutex);
    return name == FWorld.world.loginName && password == FWorld.world.loginPassword;
}

void Instance::Serve(Link& link, const std::string& peerAddress, Entry entry) noexcept {
    const bool byteByByte = FSettings.byteByByte;
    try {
        CommandReader reader(link, FSettings.readBytesPerSecond, FStop);
        // Ends the connection from our side; the peer sees the end of the stream at once, and
        // reading on until it goes keeps its unread bytes from turning our close into a reset.
        const auto close = [&] {
            link.EndSending();
            reader.Drain();
        };
        const auto pause = [&] {
            return FSettings.delay.count() <= 0 || FStop.WaitFor(FSettings.delay);
        };
        Write(link, kGreeting, byteByByte);
        if (const std::int64_t left = FBans.SecondsLeft(peerAddress, Clock::now()); left > 0) {
            Write(link, Session::BannedLine(left), byteByByte);
            return close();
        }
        Session session(FWorld, ++FClientIds, FSettings.flood);
        if (entry == Entry::kAuthenticated) session.LogInAsQueryUser();
        FloodGuard flood(FSettings.flood);
        while (const std::optional<std::string_view> line = reader.Next()) {
            if (line->find_first_not_of(' ') == std::string_view::npos) continue;  // keep-alive
            const std::string_view word = line->substr(0, line->find(' '));
            if (FSettings.flood.enforced) {
                const Clock::time_point now = Clock::now();
                const FloodGuard::Verdict verdict = flood.Admit(now);
                if (verdict.kind == FloodGuard::Verdict::kRefuse) {
                    if (!pause()) return;
                    Write(link, Session::FloodLine(verdict.seconds), byteByByte);
                    continue;
                }
                if (verdict.kind == FloodGuard::Verdict::kBan) {
                    FBans.Ban(peerAddress, now + std::chrono::seconds(verdict.seconds));
                    if (!pause()) return;
                    Write(link, Session::BannedLine(verdict.seconds), byteByByte);
                    return close();
                }
            }
            const FaultAction fault = FFaults.Next(word);
            if (fault.stall) return reader.Drain();
            Reply reply;
            if (fault.errorLine)
                reply.text = *fault.errorLine + "\n\r";
            else if (fault.failWith)
                reply.text = session.FaultReply(word, *fault.failWith);
            else if (!fault.endlessReply)
                reply = session.Handle(*line, [&] { return reader.KeepLastLine(); });
            if (!pause()) return;
            if (fault.endlessReply) {
                while (!FStop.Stopped()) Write(link, EndlessPiece(), byteByByte);
                return;
            }
            const std::uint64_t size = fault.closeMidReply ? reply.Size() / 2 : reply.Size();
            reply.ForEachPiece(size,
                               [&](std::string_view piece) { Write(link, piece, byteByByte); });
            if (reply.close || fault.closeAfter || fault.closeMidReply) return close();
        }
    } catch (const std::exception&) {
        // The peer went away while we wrote; nothing is left to serve.
    }
}

}  // namespace quorvell::sim
