#include "exchange.h"

#include <algorithm>
#include <ios>
#include <stdexcept>
#include <thread>
#include <utility>

#include "codec.h"
#include "command_source.h"
#include "errors.h"
#include "executable_dir.h"
#include "protocol_log.h"
#include "sleep_until.h"
#include "ssh_transport.h"
#include "tcp_transport.h"

namespace quorvell {
namespace {

// Reads take what the transport has, up to this much; a source is sent in pieces of this size.
constexpr std::size_t kChunk = 256 * 1024;
// A command up to this size goes out with its line end in one write; a larger one (a snapshot)
// is not copied only to add two bytes.
constexpr std::size_t kOneWrite = 64 * 1024;
constexpr std::string_view kLineEnd = "\n\r";  // the protocol's line end: LF CR, in that order
constexpr std::string_view kGreetingHead = "TS3";
constexpr std::string_view kGreetingWelcome = "Welcome to the TeamSpeak 3 ServerQuery interface";
// The one command whose reply may be as large as a virtual server's whole configuration.
constexpr std::string_view kSnapshotCommand = "serversnapshotcreate";

// Runs `action` when the scope is left, however it is left.
template <class Action>
class OnExit {
public:
    explicit OnExit(Action action) : FAction(std::move(action)) {}
    ~OnExit() { FAction(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    Action FAction;
};

// The transport the options name, not yet connected. Options that cannot work are refused here,
// before anything else is made.
std::unique_ptr<Transport> TransportFor(const TConnectOptions& options) {
    if (options.ConnectTimeoutMs <= 0)
        throw std::invalid_argument("ConnectTimeoutMs must be above 0, not " +
                                    std::to_string(options.ConnectTimeoutMs));
    if (options.Transport == TTransportKind::Ssh)
        return std::make_unique<SshTransport>(options.Host, options.Port,
                                              HostKeyTrust{options.HostKey, options.KnownHosts});
    return std::make_unique<TcpTransport>(options.Host, options.Port);
}

}  // namespace

// Holds the busy flag for one command: a command that finds it set waits, looking again every
// millisecond; the flag is cleared however the command ends, so a failure never blocks the next.
class Exchange::BusyGuard {
public:
    // Reading between commands gives way while the command waits.
    explicit BusyGuard(Exchange& exchange) : FBusy(exchange.FBusy) {
        ++exchange.FCommandsWaiting;
        while (FBusy.exchange(true)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --exchange.FCommandsWaiting;
    }
    // Takes the flag only when it is free: false, and nothing held, when it is not.
    struct TryTag {};
    BusyGuard(Exchange& exchange, TryTag) : FBusy(exchange.FBusy) { FHeld = !FBusy.exchange(true); }
    bool Held() const { return FHeld; }
    ~BusyGuard() {
        if (FHeld) FBusy = false;
    }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    std::atomic<bool>& FBusy;
    bool FHeld = true;
};

Exchange::Exchange(const TConnectOptions& options)
    : FOptions(options),
      FEndpoint(options.Host + ":" + std::to_string(options.Port)),
      FTransport(TransportFor(options)),
      FLog(options.WriteLog
               ? std::make_unique<ProtocolLog>(ExecutableDirectory() / "QuorvellTS3.log")
               : nullptr),
      FReader(FLog.get()),
      FChunk(std::make_unique_for_overwrite<char[]>(kChunk)) {
    FTransport->Connect(std::chrono::milliseconds(options.ConnectTimeoutMs));
    FTransport->OnSideBytes([this](std::string_view bytes) { SideBytesArrived(bytes); });
}

Exchange::~Exchange() {
    // The connection goes first, while all it might still report to stands.
    FTransport.reset();
}

bool Exchange::Authenticate(const std::string& user, const std::string& password,
                            const ExchangeSettings& settings, std::vector<std::string>& reply) {
    BusyGuard busy(*this);
    FSettings = settings;
    reply.clear();
    bool loggedIn = false;
    try {
        loggedIn = FTransport->Authenticate(user, password);
    } catch (const TConnectionError& e) {
        // As over raw: the server did not answer the login in time, or went. The message names
        // the step of the login and the time-out it ran out of.
        DropConnection();
        throw TTimeoutError(e.what());
    } catch (const TReplyTooLargeError&) {
        DropConnection();
        throw;
    }
    if (loggedIn) FGreetingAhead = true;
    return loggedIn;
}

void Exchange::Send(const Request& request, const ExchangeSettings& settings,
                    std::vector<std::string>& reply) {
    if (!FTransport->Connected()) {
        // Nothing is sent; an empty reply keeps the last one from passing for this command's.
        reply.clear();
        throw TTimeoutError();
    }
    FTransport->RequireReady();
    BusyGuard busy(*this);
    SendHeld(request, settings, reply);
}

bool Exchange::SendIfIdle(const Request& request, std::chrono::milliseconds idle,
                          const ExchangeSettings& settings, std::vector<std::string>& reply) {
    if (!FTransport->Connected()) {
        reply.clear();
        throw TTimeoutError();
    }
    FTransport->RequireReady();
    BusyGuard busy(*this, BusyGuard::TryTag{});
    if (!busy.Held() || Clock::now() - LastSent() < idle) return false;
    // Not a command of the program's: the last command stays the program's.
    OnExit keepLastCommand([&, last = FLastCommand]() mutable { FLastCommand = std::move(last); });
    SendHeld(request, settings, reply);
    return true;
}

void Exchange::SendHeld(const Request& request, const ExchangeSettings& settings,
                        std::vector<std::string>& reply) {
    FSettings = settings;
    const FloodSettings& flood = settings.flood;

    FLastCommand = request.text.substr(0, request.text.find(' '));
    const bool showsCursor = settings.waitCursor != 0 && settings.onWaitCursor &&
                             *settings.onWaitCursor;
    OnExit restoreCursor([&] {
        if (showsCursor) (*settings.onWaitCursor)(0);
    });
    FloodResendPolicy resends(std::chrono::milliseconds(flood.windowMs),
                              std::chrono::milliseconds(flood.retryLimitMs));
    for (;;) {
        if (flood.commands > 0) WaitForFloodSlot();
        if (request.awaitReply) FReader.Recycle(reply);
        try {
            WriteCommand(request.text, request.source, request.appendLineEnd);
        } catch (const TReplyTooLargeError&) {
            DropConnection();  // bytes beside the protocol overflowed while the command went out
            throw;
        }
        if (!request.awaitReply) {
            CountForFlood(FloodPacer::Clock::now());
            return;
        }
        if (showsCursor) (*settings.onWaitCursor)(settings.waitCursor);
        ReadReply(request.sink, reply);
        const auto replied = FloodPacer::Clock::now();
        CountForFlood(replied);
        if (!flood.resend) return;

        const FloodStep step = resends.After(reply.empty() ? std::string_view() : reply.back(),
                                             replied);
        if (step.action != FloodStep::Action::kResend) return;
        if (request.source && !request.source->Rewind()) return;
        SleepUntil(step.resendAt);
    }
}

void Exchange::CountForFlood(FloodPacer::Clock::time_point at) {
    // Counted with pacing off too: pacing set up after the login must know of the login and of
    // what followed it, which the server counted.
    FPacer.Count(at, std::max(FSettings.flood.commands, kDefaultFloodCommands));
}

void Exchange::WaitForFloodSlot() {
    const auto now = FloodPacer::Clock::now();
    const auto next = FPacer.NextSend(now, FSettings.flood.commands,
                                      std::chrono::milliseconds(FSettings.flood.windowMs));
    if (next > now) SleepUntil(next);
}

bool Exchange::AwaitEvent(Clock::time_point deadline, const ExchangeSettings& settings) {
    EventQueue& events = FReader.Events();
    for (;;) {
        if (events.Size() > 0) return true;
        if (FCommandsWaiting == 0) {
            BusyGuard busy(*this, BusyGuard::TryTag{});
            if (busy.Held()) {
                FSettings = settings;
                events.SetLimit(settings.maxQueuedEvents);
                FReader.TakeEventsAhead();
                const bool arrived = ReadIdle(std::min(deadline, Clock::now() + kIdleSlice));
                if (arrived || Clock::now() >= deadline) return arrived;
                continue;
            }
        }
        // Another command is under way, or about to be: its reply may bring events.
        const auto now = Clock::now();
        if (now >= deadline) return events.Size() > 0;
        if (events.WaitUntil(std::min(deadline, now + std::chrono::milliseconds(10)))) return true;
    }
}

bool Exchange::ReadIdle(Clock::time_point until) {
    EventQueue& events = FReader.Events();
    if (events.Size() > 0) return true;
    if (!FTransport->Connected()) {
        DropConnection();
        throw TTimeoutError();
    }
    OnExit restoreTimeout([&] { FTransport->SetReadTimeout(FReadTimeout); });
    try {
        for (;;) {
            // At least one read, of 1 ms however near `until` is: what has come is taken.
            FTransport->SetReadTimeout(
                std::max(std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()),
                         std::chrono::milliseconds(1)));
            FReader.FeedIdle({FChunk.get(), FTransport->ReadSome({FChunk.get(), kChunk})},
                             FSettings.maxReplyBytes);
            if (events.Size() > 0) return true;
            if (Clock::now() >= until) return false;
        }
    } catch (const ReplyReader::TooLarge&) {
        DropConnection();
        throw TReplyTooLargeError(FEndpoint, FLastCommand, FSettings.maxReplyBytes);
    } catch (const TReplyTooLargeError&) {
        DropConnection();
        throw;
    } catch (const TConnectionError&) {
        // A read that only ran out of time leaves the connection as it was.
        if (FTransport->Connected()) return events.Size() > 0;
        DropConnection();
        throw TTimeoutError();
    }
}

void Exchange::WriteCommand(std::string_view text, CommandSource* source, bool appendLineEnd) {
    FLastSent = Clock::now().time_since_epoch().count();
    if (!source && text.size() <= kOneWrite) {
        FCommandBytes.assign(text);
        if (appendLineEnd) FCommandBytes += kLineEnd;
        if (FLog) FLog->Sent(FCommandBytes);
        FTransport->Write(FCommandBytes);
        return;
    }
    try {
        WritePart(text);
        while (source) {
            std::size_t count = 0;
            try {
                count = source->Read({FChunk.get(), kChunk});
            } catch (const CommandSource::Unreadable&) {
                throw std::ios_base::failure(FLastCommand + ": the source could not be read");
            }
            if (count == 0) break;
            const std::string_view piece(FChunk.get(), count);
            if (ContainsLineBreak(piece))
                throw std::invalid_argument(FLastCommand +
                                            ": the source holds a raw line break; the connection "
                                            "was closed before the command could end");
            WritePart(piece);
        }
        if (appendLineEnd) WritePart(kLineEnd);
    } catch (...) {
        // Part of the command is out: without its line end the server must never see the rest.
        if (FLog) FLog->SentEnd();
        DropConnection();
        throw;
    }
    if (FLog) FLog->SentEnd();
}

void Exchange::WritePart(std::string_view bytes) {
    if (FLog) FLog->SentPart(bytes);
    FTransport->Write(bytes);
}

void Exchange::ReadReply(const Sink* sink, std::vector<std::string>& reply) {
    // A sink's own failure reaches the caller as it is; every other one becomes the time-out.
    bool sinkFailed = false;
    const Sink guardedSink = [&](std::string_view piece) {
        try {
            (*sink)(piece);
        } catch (...) {
            sinkFailed = true;
            throw;
        }
    };
    // The command word, without a line end its caller may have put after it.
    std::string_view command = FLastCommand;
    while (command.ends_with('\n') || command.ends_with('\r')) command.remove_suffix(1);
    const std::uint64_t maxBytes =
        command == kSnapshotCommand ? FSettings.maxSnapshotBytes : FSettings.maxReplyBytes;
    FReader.Events().SetLimit(FSettings.maxQueuedEvents);
    try {
        FReader.Begin(maxBytes, sink ? &guardedSink : nullptr);
        while (!FReader.Complete())
            FReader.Feed({FChunk.get(), FTransport->ReadSome({FChunk.get(), kChunk})});
    } catch (const ReplyReader::TooLarge&) {
        DropConnection();
        throw TReplyTooLargeError(FEndpoint, FLastCommand, maxBytes);
    } catch (const TReplyTooLargeError&) {
        DropConnection();
        throw;
    } catch (...) {
        DropConnection();
        if (sinkFailed) throw;
        throw TTimeoutError();
    }
    FReader.TakeLines(reply);
    FSideBytes = 0;
    DropGreeting(reply);
}

void Exchange::DropGreeting(std::vector<std::string>& reply) {
    // Only after the transport's own login: over raw the greeting heads the first reply, the
    // login's, whose caller looks at its error line alone.
    if (!std::exchange(FGreetingAhead, false)) return;
    if (reply.size() >= 3 && reply[0] == kGreetingHead && reply[1].starts_with(kGreetingWelcome))
        reply.erase(reply.begin(), reply.begin() + 2);
}

void Exchange::SideBytesArrived(std::string_view bytes) {
    if (FLog) FLog->ReceivedStderr(bytes);
    FSideBytes += bytes.size();
    if (FSettings.maxReplyBytes != 0 && FSideBytes > FSettings.maxReplyBytes)
        throw TReplyTooLargeError(FEndpoint, FLastCommand, FSettings.maxReplyBytes);
}

void Exchange::DropConnection() noexcept {
    if (FLog) FLog->FlushReceived();
    FTransport->Close();
    FReader.Reset();
}

void Exchange::Reconnect() {
    BusyGuard busy(*this);
    DropConnection();
    auto transport = TransportFor(FOptions);
    transport->Connect(std::chrono::milliseconds(FOptions.ConnectTimeoutMs));
    transport->OnSideBytes([this](std::string_view bytes) { SideBytesArrived(bytes); });
    transport->SetReadTimeout(FReadTimeout);
    FTransport = std::move(transport);
    FGreetingAhead = false;
    FSideBytes = 0;
    FLastSent = Clock::now().time_since_epoch().count();
}

void Exchange::Close() noexcept {
    BusyGuard busy(*this);
    DropConnection();
}

void Exchange::SetReadTimeout(std::chrono::milliseconds timeout) {
    FReadTimeout = timeout;
    FTransport->SetReadTimeout(timeout);
}

bool Exchange::Connected() const { return FTransport->Connected(); }

void Exchange::NotifyDisconnect() noexcept { FTransport->NotifyDisconnect(); }

}  // namespace quorvell
