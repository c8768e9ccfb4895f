#include "instance.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

    enum class Got { kLine, kIdle, kEnd };

    // The next command line into `line`, valid until the next call; kEnd once the peer has
    // gone. With `wait`, kIdle when no whole line has come after one read of at most that long.
    Got Next(std::string_view& line, std::optional<Clock::duration> wait = std::nullopt) {
        for (bool read = false;;) {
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
                line = text;
                return Got::kLine;
            }
            FScanned = FEnd;
            if (wait && read) return Got::kIdle;
            const Got got = ReadMore(wait);
            if (got != Got::kLine) return got;
            read = true;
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

    // kLine when bytes came.
    Got ReadMore(std::optional<Clock::duration> wait) {
        MakeRoom();
        std::size_t want = FCapacity - FEnd;
        if (FBytesPerSecond > 0)
            want = static_cast<std::size_t>(std::min<std::uint64_t>(
                want, std::clamp<std::uint64_t>(FBytesPerSecond / 20, 1, kMinRead)));
        const std::span<char> into{FData.get() + FEnd, want};
        const std::optional<std::size_t> n = wait ? FLink.ReadFor(into, *wait) : FLink.Read(into);
        if (!n) return Got::kIdle;
        if (*n == 0) return Got::kEnd;
        FEnd += *n;
        return FBytesPerSecond == 0 || Pace(*n) ? Got::kLine : Got::kEnd;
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

// Where the error line begins in a reply's text (the line before it, if any, ends there).
std::size_t ErrorLineStart(std::string_view text) {
    const std::size_t end = text.size() >= 4 ? text.rfind("\n\r", text.size() - 4) : text.npos;
    return end == text.npos ? 0 : end + 2;
}

// Writes `reply` with the sample event where `fault` puts it. Mid-reply, the bytes go in three
// writes a short pause apart: the first ends inside the first line, the second inside the
// error line, and the event lies between the data line and the error line. False when the
// simulator stops meanwhile.
bool WriteWithEvents(Link& link, const Reply& reply, const FaultAction& fault, bool byteByByte,
                     StopSignal& stop) {
    const std::size_t errorAt = ErrorLineStart(reply.text);
    const std::string_view head = std::string_view(reply.text).substr(0, errorAt);
    const std::string_view errorLine = std::string_view(reply.text).substr(errorAt);
    if (!fault.eventMidReply) {
        if (fault.eventBeforeData) Write(link, kSampleEvent, byteByByte);
        if (reply.snapshot)
            reply.snapshot->ForEachPiece(reply.snapshot->Size(), [&](std::string_view piece) {
                Write(link, piece, byteByByte);
            });
        Write(link, head, byteByByte);
        if (fault.eventBeforeError) Write(link, kSampleEvent, byteByByte);
        Write(link, errorLine, byteByByte);
        return true;
    }
    std::string bytes;
    if (fault.eventBeforeData) bytes += kSampleEvent;
    if (reply.snapshot) bytes += reply.snapshot->Text();
    bytes.append(head).append(kSampleEvent);
    if (fault.eventBeforeError) bytes += kSampleEvent;
    bytes += errorLine;
    const std::size_t firstCut = bytes.find('\n') / 2;
    const std::size_t secondCut = bytes.size() - errorLine.size() / 2;
    constexpr auto kPause = std::chrono::milliseconds(20);
    Write(link, std::string_view(bytes).substr(0, firstCut), byteByByte);
    if (!stop.WaitFor(kPause)) return false;
    Write(link, std::string_view(bytes).substr(firstCut, secondCut - firstCut), byteByByte);
    if (!stop.WaitFor(kPause)) return false;
    Write(link, std::string_view(bytes).substr(secondCut), byteByByte);
    return true;
}

// How often a connection registered for events looks for those other connections raised.
constexpr auto kEventPoll = std::chrono::milliseconds(10);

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
    : FSettings(settings), FScript(std::move(world.script)), FFaults(std::move(faults)) {
    FWorld.world = std::move(world);
    std::stable_sort(
        FScript.begin(), FScript.end(),
        [](const ScriptedEvent& a, const ScriptedEvent& b) { return a.after < b.after; });
    FWorld.fileTransfer.ip = settings.fileTransferIp;
    FWorld.transferKeys.SetTimeout(settings.transferKeyTimeout);
}

void Instance::SetFileTransferPort(std::uint16_t port) {
    std::lock_guard lock(FWorld.mutex);
    FWorld.fileTransfer.port = port;
}

void Instance::ServeFileTransfer(Link& link) noexcept {
    try {
        // Reads and drops until the peer goes (or Stop), so our end is no reset for it.
        const auto drain = [&] {
            char sink[16384];
            while (link.Read({sink, sizeof sink}) > 0) {
            }
        };
        const auto close = [&] {
            link.EndSending();
            drain();
        };
        std::string received;
        while (received.size() < TransferKeys::kKeySize) {
            char chunk[65536];
            const std::size_t n = link.Read({chunk, sizeof chunk});
            if (n == 0) return;
            received.append(chunk, n);
        }
        std::optional<PendingTransfer> transfer =
            FWorld.transferKeys.Take(std::string_view(received).substr(0, TransferKeys::kKeySize));
        if (!transfer) return close();
        received.erase(0, TransferKeys::kKeySize);

        const int number = ++FTransfers;
        const auto fault = [&](TransferFaultKind kind) {
            return std::any_of(FSettings.transferFaults.begin(), FSettings.transferFaults.end(),
                               [&](const TransferFaultRule& r) {
                                   return r.kind == kind &&
                                          (r.occurrence == 0 || r.occurrence == number);
                               });
        };
        const std::uint64_t count = transfer->size - transfer->seekpos;
        const bool cut = fault(TransferFaultKind::kCloseMidFile);
        const bool stall = fault(TransferFaultKind::kStall);
        // Keeps the connection open and silent until the peer gives up or the simulator stops.
        const auto hang = [&] {
            if (transfer->upload)
                FStop.WaitFor(std::chrono::hours(24));
            else
                drain();
        };

        if (!transfer->upload) {
            std::uint64_t limit = count;
            if (cut || stall) limit = count / 2;
            if (fault(TransferFaultKind::kMissingBytes) && limit > 0) --limit;
            transfer->content.ForEachPiece(transfer->seekpos, limit,
                                           [&](std::string_view piece) { link.Write(piece); });
            if (stall) return hang();
            if (cut) return link.EndSending();
            if (fault(TransferFaultKind::kExtraBytes)) link.Write("\x89");
            return close();
        }

        std::string bytes = transfer->content.Bytes();  // what an earlier try left
        const std::uint64_t stop = (cut || stall) ? count / 2 : count;
        std::uint64_t taken = 0;
        const auto take = [&](std::string_view piece) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), stop - taken));
            bytes.append(piece.substr(0, n));
            taken += n;
        };
        take(received);
        while (taken < stop) {
            char chunk[65536];
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, stop - taken));
            const std::size_t n = link.Read({chunk, want});
            if (n == 0) break;
            take({chunk, n});
        }
        {
            std::lock_guard lock(FWorld.mutex);
            if (VirtualServer* server = FWorld.world.ServerById(transfer->sid)) {
                if (taken == count)
                    server->StoreFile(transfer->cid, transfer->path, FileContent(std::move(bytes)),
                                      std::time(nullptr));
                else if (!bytes.empty())
                    server->partialUploads[{transfer->cid, transfer->path}] = {std::move(bytes),
                                                                               transfer->size};
            }
        }
        if (stall) return hang();
        if (cut) return link.EndSending();
        close();
    } catch (const std::exception&) {
        // The peer went away while we wrote; a download has nothing more to do.
    }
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
        ScriptPlayer script(FScript);
        std::string events;  // reused: the events raised for this connection
        const auto writeEvents = [&] {
            if (session.TakeEvents(events)) Write(link, events, byteByByte);
        };
        const auto timeout = FSettings.queryTimeout;
        Clock::time_point lastCommand = Clock::now();
        for (;;) {
            writeEvents();
            Clock::time_point now = Clock::now();
            if (const auto since = session.FirstRegistration()) {
                script.Start(*since);
                script.Play(now, session.Registered(),
                            [&](std::string_view bytes) { Write(link, bytes, byteByByte); });
                now = Clock::now();
            }
            // Without a registration or a time-out nothing can happen between commands, and the
            // read waits as long as it takes.
            std::optional<Clock::duration> wait;
            const auto waitAtMost = [&](Clock::duration d) {
                wait = std::min(wait.value_or(d), std::max(d, Clock::duration::zero()));
            };
            if (timeout > Clock::duration::zero()) {
                if (now - lastCommand >= timeout) {
                    // As a server does: the idle connection is closed, without an error line.
                    link.EndSending();
                    return;
                }
                waitAtMost(lastCommand + timeout - now);
            }
            // Events that other connections raise are looked for this often.
            if (session.Registered()) waitAtMost(kEventPoll);
            if (const auto due = script.NextDue()) waitAtMost(*due - now);
            std::string_view line;
            const CommandReader::Got got = reader.Next(line, wait);
            if (got == CommandReader::Got::kEnd) return;
            if (got == CommandReader::Got::kIdle) continue;
            if (line.find_first_not_of(' ') == std::string_view::npos) continue;  // keep-alive
            lastCommand = Clock::now();
            const std::string_view word = line.substr(0, line.find(' '));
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
                reply = session.Handle(line, [&] { return reader.KeepLastLine(); });
            if (!pause()) return;
            if (fault.endlessReply) {
                while (!FStop.Stopped()) Write(link, EndlessPiece(), byteByByte);
                return;
            }
            // What the command raised for this connection itself comes before its reply, as
            // from a server that sends events while it runs the command.
            writeEvents();
            if (!fault.closeMidReply &&
                (fault.eventBeforeData || fault.eventBeforeError || fault.eventMidReply)) {
                if (!WriteWithEvents(link, reply, fault, byteByByte, FStop)) return;
            } else {
                const std::uint64_t size = fault.closeMidReply ? reply.Size() / 2 : reply.Size();
                reply.ForEachPiece(
                    size, [&](std::string_view piece) { Write(link, piece, byteByByte); });
            }
            if (reply.close || fault.closeAfter || fault.closeMidReply) return close();
        }
    } catch (const std::exception&) {
        // The peer went away while we wrote; nothing is left to serve.
    }
}

}  // namespace quorvell::sim
