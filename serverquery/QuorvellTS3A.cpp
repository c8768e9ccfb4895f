#include "QuorvellTS3A.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <istream>
#include <stdexcept>

#include "codec.h"
#include "command_source.h"
#include "command_text.h"
#include "exchange.h"
#include "sleep_until.h"

namespace quorvell {
namespace {

const char* PermissionNameOf(std::uint32_t id) {
    static constexpr const char* kNames[] = {
        "b_serverinstance_help_view",          "b_serverinstance_version_view",
        "b_serverinstance_info_view",          "b_serverinstance_virtualserver_list",
        "b_serverinstance_binding_list",       "b_serverinstance_permission_list",
        "b_serverinstance_permission_find",    "b_virtualserver_create",
        "b_virtualserver_delete",              "b_virtualserver_start_any",
        "b_virtualserver_stop_any",            "b_virtualserver_change_machine_id",
        "b_virtualserver_change_template"};
    // The same names stand under a second id: 0x1100 above the instance ones (1 to 7) and
    // 0x1200 above the virtual-server ones (8 to 13).
    if (id >= 0x1100 + 1 && id <= 0x1100 + 7) id -= 0x1100;
    if (id >= 0x1200 + 8 && id <= 0x1200 + 13) id -= 0x1200;
    return id >= 1 && id <= 13 ? kNames[id - 1] : nullptr;
}

// A decimal number that fits a signed 64-bit integer, as Int64Of reads it.
bool IsWholeNumber(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return false;
    }
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

TConnectOptions RawOptions(const std::string& host, std::uint16_t port, bool writeLog) {
    TConnectOptions options;
    options.Host = host;
    options.Port = port;
    options.WriteLog = writeLog;
    return options;
}

// What the exchange keeps to for the next command, as the client's settings stand now.
ExchangeSettings SettingsOf(const TQuorvellTS3& client) {
    ExchangeSettings settings;
    settings.maxReplyBytes = client.FMaxReplyBytes;
    settings.maxSnapshotBytes = client.FMaxSnapshotBytes;
    settings.flood = {client.FFloodCommands, client.FFloodWindowMs, client.FResendOnFlood,
                      client.FFloodRetryLimitMs};
    settings.maxQueuedEvents = client.FMaxQueuedEvents;
    settings.waitCursor = client.FWaitCursor;
    settings.onWaitCursor = &client.OnWaitCursor;
    return settings;
}

}  // namespace

std::string PermissionNameGuess(std::int64_t id) {
    std::string guess;
    if (const char* name = PermissionNameOf(static_cast<std::uint32_t>(id)))
        guess.append(" (").append(name).append("?)");
    return guess;
}

TQuorvellTS3::TQuorvellTS3(const std::string& Host, std::uint16_t Port, bool WriteLog)
    : TQuorvellTS3(RawOptions(Host, Port, WriteLog)) {}

TQuorvellTS3::TQuorvellTS3(const TConnectOptions& options)
    : FExchange(std::make_unique<Exchange>(options)),
      FStandardTimeout(options.ReadTimeoutMs),
      FHost(options.Host),
      FConnectTimeoutMs(options.ConnectTimeoutMs) {
    SetTimeout(FStandardTimeout);
}

TQuorvellTS3::~TQuorvellTS3() = default;

void TQuorvellTS3::Dispose(TQuorvellTS3*& client) {
    delete client;
    client = nullptr;
}

const std::string& TQuorvellTS3::LastCommand() const { return FExchange->LastCommand(); }

bool TQuorvellTS3::Busy() const { return FExchange->Busy(); }

std::string TQuorvellTS3::LastDataLine() const {
    return FReply.size() >= 2 ? FReply[FReply.size() - 2] : std::string();
}

void TQuorvellTS3::SendCommand(const std::string& Command, bool WaitForReply,
                               bool AppendLineEnd) {
    // A raw line break would end the command early and send the rest as a second command. A
    // caller who appends the line end itself may end the text with one.
    std::string_view line = Command;
    if (!AppendLineEnd)
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (ContainsLineBreak(line))
        throw std::invalid_argument("the command holds a raw line break: nothing was sent");
    Exchanged([&] {
        FExchange->Send(
            {.text = Command, .appendLineEnd = AppendLineEnd, .awaitReply = WaitForReply},
            SettingsOf(*this), FReply);
    });
}

bool TQuorvellTS3::TransportLogIn(const std::string& username, const std::string& password) {
    bool loggedIn = false;
    Exchanged([&] {
        loggedIn = FExchange->Authenticate(username, password, SettingsOf(*this), FReply);
    });
    return loggedIn;
}

std::string TQuorvellTS3::Unescape(std::string_view Text) const { return quorvell::Unescape(Text); }

std::string TQuorvellTS3::DecodeUTF8(std::string Text) const { return DecodeUtf8(std::move(Text)); }

std::string TQuorvellTS3::FormatParam(std::string_view Key, std::string_view Value) const {
    return quorvell::FormatParam(Key, Value);
}

std::string TQuorvellTS3::ValueOf(std::string_view Key, std::string_view Line) const {
    return quorvell::ValueOf(ReplyKey(Key), Line);
}

std::string TQuorvellTS3::ValueOf(std::string_view Key) const {
    return ValueOf(Key, LastDataLine());
}

std::int64_t TQuorvellTS3::Int64Of(std::string_view Key, std::string_view Line) const {
    return quorvell::Int64Of(ReplyKey(Key), Line);
}

std::int64_t TQuorvellTS3::Int64Of(std::string_view Key) const {
    return Int64Of(Key, LastDataLine());
}

std::uint64_t TQuorvellTS3::UInt64Of(std::string_view Key, std::string_view Line) const {
    return quorvell::UInt64Of(ReplyKey(Key), Line);
}

std::uint64_t TQuorvellTS3::UInt64Of(std::string_view Key) const {
    return UInt64Of(Key, LastDataLine());
}

double TQuorvellTS3::FloatOf(std::string_view Key, std::string_view Line) const {
    return quorvell::FloatOf(ReplyKey(Key), Line);
}

double TQuorvellTS3::FloatOf(std::string_view Key) const { return FloatOf(Key, LastDataLine()); }

void TQuorvellTS3::CheckError(TError& E) {
    const std::string line = FReply.empty() ? std::string() : FReply.back();
    // A reply ends only after its error line, so a last line that is none was split off it.
    if (!FReply.empty() && !line.starts_with("error")) throw BrokenErrorLineError(LastCommand());
    E.id = Int64Of("id", line);
    E.msg = ValueOf("msg", line);
    E.command = LastCommand();
    E.failed_permid = Int64Of("failed_permid", line);
    if (FReply.empty()) return;
    // An id that reads as 0 or less is success, as it always was; an id the client cannot read
    // says nothing, so it never passes for success.
    const auto id = RawValueOf("id", line);
    if (!id || !IsWholeNumber(*id)) throw UnreadableErrorIdError(LastCommand(), id);
    if (E.id <= 0) return;
    if (E.id == 1281 && FIgnoreEmptyResult) return;
    if (FResolvePermNames && E.failed_permid > 0) {
        std::string number = "#";
        number += std::to_string(E.failed_permid);
        E.failed_permission = number + PermissionNameGuess(E.failed_permid);
        // A failing "permget" is not looked up again, so the check never recurses.
        if (LastCommand() != "permget") {
            try {
                TPermGetResponse permission;
                PermGet(E.failed_permid, permission);
                E.failed_permission = number;
                E.failed_permission.append(" (").append(permission.permsid).append(")");
            } catch (...) {
                // The look-up only decorates the message; the guess above stands in for it.
            }
        }
    }
    throw TTS3Error(E);
}

void TQuorvellTS3::CheckFtInitError(TFtInitError& E) {
    const std::string line = LastDataLine();
    E.status = Int64Of("status", line);
    E.msg = ValueOf("msg", line);
    E.size = Int64Of("size", line);
    if (E.status >= 0) throw TTS3FtInitError(E);
}

void TQuorvellTS3::SetTimeout(std::int32_t Milliseconds) {
    FReadTimeoutMs = Milliseconds;
    FExchange->SetReadTimeout(std::chrono::milliseconds(Milliseconds > 0 ? Milliseconds : 0));
}

void TQuorvellTS3::ExecuteParam(const std::string& Command, const std::string& Key,
                                const std::string& Value) {
    ExecuteParams(Command, {Key}, {Value});
}

void TQuorvellTS3::ExecuteParams(const std::string& Command, const std::vector<std::string>& Keys,
                                 const std::vector<std::string>& Values) {
    Execute(CommandText(Command).Params(Keys, Values));
}

void TQuorvellTS3::SendKeepAlive() { SendCommand("", false, true); }

std::string TQuorvellTS3::Escape(std::string_view Text) const { return quorvell::Escape(Text); }

void TQuorvellTS3::Quit() {
    // The end of the connection is wanted: it is not made again.
    FQuitting = true;
    try {
        if (FExchange->Connected()) {
            SendCommand("quit", false, true);
            FExchange->NotifyDisconnect();
        }
    } catch (...) {
        // Quit is the last word to a server that may already be gone; it never fails.
    }
}

void TQuorvellTS3::Execute(const CommandText& command) {
    SendCommand(command.Text(), true, true);
    TError error;
    CheckError(error);
}

void TQuorvellTS3::ExecuteStreaming(const CommandText& command, const Sink& sink) {
    Exchanged([&] {
        FExchange->Send({.text = command.Text(), .sink = &sink}, SettingsOf(*this), FReply);
    });
    TError error;
    CheckError(error);
    switch (FExchange->StreamedLine()) {
        case Exchange::Streamed::kNothing:
            // A short data line was kept whole.
            if (FReply.size() >= 2 && !FReply[FReply.size() - 2].empty())
                sink(FReply[FReply.size() - 2]);
            break;
        case Exchange::Streamed::kDataLine:
            break;
        case Exchange::Streamed::kOtherLine:
            throw StreamedLineError(LastCommand());
    }
}

void TQuorvellTS3::ExecuteFrom(const CommandText& command, std::istream& source) {
    // A source that cannot be read would send the command with nothing after it.
    if (!source) {
        const std::string& text = command.Text();
        throw std::invalid_argument(text.substr(0, text.find(' ')) +
                                    ": the source cannot be read; nothing was sent");
    }
    IstreamSource from(source);
    Exchanged([&] {
        FExchange->Send({.text = command.Text(), .source = &from}, SettingsOf(*this), FReply);
    });
    TError error;
    CheckError(error);
}

bool TQuorvellTS3::WaitForEvent(TEvent& Event, std::int32_t TimeoutMs) {
    using Clock = std::chrono::steady_clock;
    EventQueue& events = FExchange->Events();
    // The line goes straight into the caller's record and is read there, and an event that
    // waits already is taken without a look at the clock: a program taking a burst calls this
    // once for every event.
    const auto take = [&] { return events.Pop(Event.line) && ParseEvent(Event.line, Event); };
    if (take()) return true;
    const auto deadline = TimeoutMs < 0 ? Clock::time_point::max()
                                        : Clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
        if (take()) return true;
        // A long wait is cut at the keep-alive's deadlines.
        auto until = deadline;
        if (FKeepAliveMs > 0) {
            KeepAliveIfIdle();
            const auto due = FExchange->LastSent() + std::chrono::milliseconds(FKeepAliveMs);
            // Still due: another thread's command is under way and will do as the keep-alive.
            until = std::min(until, std::max(due, Clock::now() + Exchange::kIdleSlice));
            if (events.Size() > 0) continue;
        }
        bool arrived = false;
        ReconnectedAfter([&] { arrived = FExchange->AwaitEvent(until, SettingsOf(*this)); });
        if (!arrived && events.Size() == 0 && Clock::now() >= deadline) return false;
    }
}

void TQuorvellTS3::KeepAliveIfIdle() {
    if (FKeepAliveMs <= 0) return;
    // The reply's own content does not matter: any answer means the connection lives. Nor does
    // its outcome after a reconnect: the new connection is the keep-alive.
    ReconnectedAfter([&] {
        FExchange->SendIfIdle({.text = "version"}, std::chrono::milliseconds(FKeepAliveMs),
                              SettingsOf(*this), FKeepAliveReply);
    });
}

bool TQuorvellTS3::ReconnectsHere() const {
    return FReconnect && !FQuitting && FRestoringThread.load() != std::this_thread::get_id();
}

void TQuorvellTS3::Exchanged(const std::function<void()>& exchange) {
    if (!ReconnectsHere()) return exchange();
    {
        // Waits while another thread reconnects; nothing of this command has gone out yet.
        std::lock_guard wait(FReconnecting);
        if (!FExchange->Connected()) Reconnect();
    }
    std::string command;
    if (!ReconnectedAfter([&] {
            try {
                exchange();
            } catch (...) {
                command = FExchange->LastCommand();
                throw;
            }
        }))
        return;
    // The reply belongs to the new connection's last restoring command, not to this one.
    FReply.clear();
    throw TReconnectedError(command);
}

bool TQuorvellTS3::ReconnectedAfter(const std::function<void()>& exchange) {
    if (!ReconnectsHere()) {
        exchange();
        return false;
    }
    try {
        exchange();
        return false;
    } catch (const TTimeoutError&) {
        if (FExchange->Connected()) throw;
    } catch (const TConnectionError&) {
        if (FExchange->Connected()) throw;
    }
    std::lock_guard one(FReconnecting);
    // Another thread may have made it again meanwhile.
    if (!FExchange->Connected()) Reconnect();
    return true;
}

void TQuorvellTS3::Reconnect() {
    std::lock_guard one(FReconnecting);
    FRestoringThread = std::this_thread::get_id();
    struct Done {
        std::atomic<std::thread::id>& restoring;
        ~Done() { restoring = std::thread::id(); }
    } done{FRestoringThread};

    const std::int32_t attempts = std::max(FReconnectAttempts, 1);
    const auto longest = std::chrono::milliseconds(std::max(FReconnectMaxBackoffMs, 0));
    auto backoff = std::min<std::chrono::milliseconds>(std::chrono::seconds(1), longest);
    std::string failure;
    for (std::int32_t attempt = 1;; ++attempt) {
        try {
            FExchange->Reconnect();
            std::vector<TNotifyRegistration> refused;
            const std::vector<std::string> refusals = RestoreSession(refused);
            // Only now: an attempt lost half-way restores everything again, and tells of it.
            ForgetRegistrations(refused);
            // Each entry's pairs begin with a blank; behind a "|" it is left out.
            std::string line = "notifyreconnected";
            for (std::size_t i = 0; i < refusals.size(); ++i) {
                if (i > 0) line += '|';
                line.append(refusals[i], i == 0 ? 0 : 1);
            }
            FExchange->Events().Push(line);
            return;
        } catch (const TTS3Error& e) {
            // The server answered and refused: waiting will not change its mind.
            FExchange->Close();
            throw ReconnectFailedError(attempt, e.what());
        } catch (const TQuorvellError& e) {
            failure = e.what();
        }
        if (attempt >= attempts) break;
        SleepUntil(std::chrono::steady_clock::now() + backoff);
        backoff = std::min(backoff * 2, longest);
    }
    FExchange->Close();
    throw ReconnectFailedError(attempts, failure);
}

namespace {

// The refusal's pairs as a "reconnected" event's entry carries them after what was refused.
std::string RefusalPairs(const TTS3Error& refusal) {
    std::string pairs = FormatParam("id", std::to_string(refusal.Error.id)) +
                        FormatParam("msg", refusal.Error.msg);
    if (refusal.Error.failed_permid >= 0)
        pairs += FormatParam("failed_permid", std::to_string(refusal.Error.failed_permid));
    return pairs;
}

}  // namespace

std::vector<std::string> TQuorvellTS3::RestoreSession(std::vector<TNotifyRegistration>& refused) {
    // A copy: the calls below note what they did, into the same memory.
    SessionMemory session;
    {
        const std::lock_guard guard(FSessionGuard);
        session = FSession;
    }
    std::vector<std::string> refusals;
    if (!session.loggedIn) return refusals;
    Login(session.loginName, session.loginPassword);
    if (session.usedSid)
        Use(*session.usedSid, session.usedVirtual);
    else if (session.usedPort)
        UsePort(*session.usedPort, session.usedVirtual);
    else
        return refusals;
    if (session.nickname) {
        try {
            ClientUpdate("client_nickname", *session.nickname);
        } catch (const TTS3Error& refusal) {
            // The lost connection may still hold the nickname on the server for a while; the
            // session stands without it, and the program hears of it with the event.
            refusals.push_back(FormatParam("client_nickname", *session.nickname) +
                               RefusalPairs(refusal));
        }
    }
    for (const TNotifyRegistration& registration : session.registrations) {
        try {
            ServerNotifyRegister(registration.event, registration.id);
        } catch (const TTS3Error& refusal) {
            // The channel may be gone with a restart, or the permission taken away: the other
            // registrations still hold, and the program hears which one did not.
            std::string entry = FormatParam("event", registration.event);
            if (registration.event == "channel")
                entry += FormatParam("cid", std::to_string(registration.id));
            refusals.push_back(entry + RefusalPairs(refusal));
            refused.push_back(registration);
        }
    }
    return refusals;
}

void TQuorvellTS3::RememberLogin(const std::string& username, const std::string& password) {
    const std::lock_guard guard(FSessionGuard);
    FSession.loggedIn = true;
    FSession.loginName = username;
    FSession.loginPassword = password;
}

void TQuorvellTS3::RememberServer(std::optional<std::int64_t> sid,
                                  std::optional<std::uint16_t> port, bool virtual_) {
    std::optional<std::int64_t> formerSid, usedSid = sid;
    std::optional<std::uint16_t> formerPort;
    {
        const std::lock_guard guard(FSessionGuard);
        formerSid = FSession.usedSid;
        formerPort = FSession.usedPort;
        FSession.usedSid = sid;
        FSession.usedPort = port;
        FSession.usedVirtual = virtual_;
    }
    if (!sid && FReconnect) {
        // The server is selected again by its id: a port may belong to another server by then.
        std::vector<std::string> reply;
        Exchanged([&] { FExchange->Send({.text = "whoami"}, SettingsOf(*this), reply); });
        const std::int64_t id =
            reply.size() < 2 ? 0 : Int64Of("virtualserver_id", reply[reply.size() - 2]);
        if (id > 0) {
            usedSid = id;
            const std::lock_guard guard(FSessionGuard);
            FSession.usedSid = id;
            FSession.usedPort.reset();
        }
    }
    // Only a server known to be the same one keeps what held for it.
    const bool sameServer = (usedSid && formerSid && *usedSid == *formerSid) ||
                            (port && formerPort && *port == *formerPort);
    if (!sameServer) ForgetServerSession();
}

void TQuorvellTS3::ForgetSession() {
    const std::lock_guard guard(FSessionGuard);
    FSession = SessionMemory();
}

void TQuorvellTS3::ForgetServerSession() {
    const std::lock_guard guard(FSessionGuard);
    FSession.registrations.clear();
    FSession.nickname.reset();
}

void TQuorvellTS3::RememberNickname(const std::vector<std::string>& keys,
                                    const std::vector<std::string>& values) {
    const std::lock_guard guard(FSessionGuard);
    for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i)
        if (keys[i] == "client_nickname") FSession.nickname = values[i];
}

void TQuorvellTS3::RememberRegistration(const TNotifyRegistration& registration) {
    const std::lock_guard guard(FSessionGuard);
    auto& registrations = FSession.registrations;
    if (std::find(registrations.begin(), registrations.end(), registration) == registrations.end())
        registrations.push_back(registration);
}

void TQuorvellTS3::ForgetRegistrations(const std::vector<TNotifyRegistration>& refused) {
    if (refused.empty()) return;
    const std::lock_guard guard(FSessionGuard);
    std::erase_if(FSession.registrations, [&](const TNotifyRegistration& registration) {
        return std::find(refused.begin(), refused.end(), registration) != refused.end();
    });
}

std::vector<TNotifyRegistration> TQuorvellTS3::NotifyRegistrations() const {
    const std::lock_guard guard(FSessionGuard);
    return FSession.registrations;
}

}  // namespace quorvell
