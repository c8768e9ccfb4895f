#include "QuorvellTS3A.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <istream>
#include <stdexcept>
#include <thread>

#include "codec.h"
#include "command_text.h"
#include "executable_dir.h"
#include "flood_control.h"
#include "protocol_log.h"
#include "reply_reader.h"
#include "sleep_until.h"
#include "ssh_transport.h"
#include "tcp_client.h"

namespace quorvell {
namespace {

// Reads take what the transport has, up to this much; a deployed snapshot is sent in pieces of
// this size.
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

const std::streampos kNoPosition(-1);

// Where a streamed source begins, so that a refused command can be sent again whole; kNoPosition
// for a source that cannot tell, which is left as it was.
std::streampos StartOf(std::istream& source) {
    const std::ios_base::iostate state = source.rdstate();
    const std::streampos start = source.tellg();
    if (start == kNoPosition) source.clear(state);
    return start;
}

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
    : FEndpoint(options.Host + ":" + std::to_string(options.Port)),
      FStandardTimeout(options.ReadTimeoutMs) {
    // Pins and time-outs are checked before the log file is touched: a typing error changes
    // nothing.
    if (options.ConnectTimeoutMs <= 0)
        throw std::invalid_argument("ConnectTimeoutMs must be above 0, not " +
                                    std::to_string(options.ConnectTimeoutMs));
    const std::chrono::milliseconds connectTimeout(options.ConnectTimeoutMs);
    std::unique_ptr<SshTransport> ssh;
    if (options.Transport == TTransportKind::Ssh)
        ssh = std::make_unique<SshTransport>(options.Host, options.Port,
                                             HostKeyTrust{options.HostKey, options.KnownHosts});
    if (options.WriteLog)
        FLog = std::make_unique<ProtocolLog>(ExecutableDirectory() / "QuorvellTS3.log");
    FReader = std::make_unique<ReplyReader>(FLog.get());
    FChunk = std::make_unique_for_overwrite<char[]>(kChunk);
    FPacer = std::make_unique<FloodPacer>();
    if (ssh) {
        ssh->Connect(connectTimeout);
        ssh->OnStderr([this](std::string_view bytes) { StderrArrived(bytes); });
        FSsh = ssh.get();
        FTransport = std::move(ssh);
    } else {
        auto tcp = std::make_unique<TcpClient>(options.Host, options.Port);
        tcp->Connect(connectTimeout);
        FTransport = std::move(tcp);
    }
    SetTimeout(FStandardTimeout);
}

TQuorvellTS3::~TQuorvellTS3() = default;

void TQuorvellTS3::Dispose(TQuorvellTS3*& client) {
    delete client;
    client = nullptr;
}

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
    Transfer(Command, nullptr, AppendLineEnd, WaitForReply, nullptr);
}

void TQuorvellTS3::Transfer(std::string_view text, std::istream* source, bool appendLineEnd,
                            bool waitForReply, const Sink* sink) {
    if (!FTransport->Connected()) {
        // Nothing is sent; an empty reply keeps the last one from passing for this command's.
        FReply.clear();
        throw TTimeoutError();
    }
    if (FSsh) FSsh->RequireChannel();
    while (FBusy.exchange(true)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    OnExit clearBusy([this] { FBusy = false; });

    FLastCommand = text.substr(0, text.find(' '));
    OnExit restoreCursor([this] {
        if (FWaitCursor != 0 && OnWaitCursor) OnWaitCursor(0);
    });
    const std::streampos sourceStart = source && FResendOnFlood ? StartOf(*source) : kNoPosition;
    std::optional<FloodPacer::Clock::time_point> resendUntil;
    for (int attempt = 1;; ++attempt) {
        if (FFloodCommands > 0) WaitForFloodSlot();
        if (waitForReply) FReader->Recycle(FReply);
        try {
            WriteCommand(text, source, appendLineEnd);
        } catch (const TReplyTooLargeError&) {
            DropConnection();  // stderr overflowed while the command went out
            throw;
        }
        if (!waitForReply) {
            CountForFlood(FloodPacer::Clock::now());
            return;
        }
        if (FWaitCursor != 0 && OnWaitCursor) OnWaitCursor(FWaitCursor);
        ReadReply(sink);
        const auto replied = FloodPacer::Clock::now();
        CountForFlood(replied);
        if (!FResendOnFlood) return;

        // 524: the server did not run the command, so sending it again is safe.
        const auto wait = FloodRefusalWait();
        if (!wait || attempt >= kMostFloodAttempts) return;
        if (!resendUntil) resendUntil = replied + std::chrono::milliseconds(FFloodRetryLimitMs);
        if (replied + *wait > *resendUntil) return;
        if (source) {
            if (sourceStart == kNoPosition) return;
            source->clear();
            if (!source->seekg(sourceStart)) return;
        }
        SleepUntil(replied + *wait);
    }
}

void TQuorvellTS3::CountForFlood(FloodPacer::Clock::time_point at) {
    // Counted with pacing off too: pacing set up after the login (PaceFromServer) must know of
    // the login and instanceinfo, which the server counted.
    FPacer->Count(at, std::max(FFloodCommands, kDefaultFloodCommands));
}

void TQuorvellTS3::WaitForFloodSlot() {
    const auto now = FloodPacer::Clock::now();
    const auto next =
        FPacer->NextSend(now, FFloodCommands, std::chrono::milliseconds(FFloodWindowMs));
    if (next > now) SleepUntil(next);
}

std::optional<std::chrono::milliseconds> TQuorvellTS3::FloodRefusalWait() const {
    if (FReply.empty()) return std::nullopt;
    const std::string& errorLine = FReply.back();
    if (Int64Of("id", errorLine) != kFloodingError) return std::nullopt;
    const auto wait = FloodWaitOf(ValueOf("extra_msg", errorLine))
                          .value_or(std::chrono::milliseconds(std::max(FFloodWindowMs, 0)));
    return std::max(wait, kShortestFloodWait);
}

void TQuorvellTS3::WriteCommand(std::string_view text, std::istream* source, bool appendLineEnd) {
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
            source->read(FChunk.get(), kChunk);
            const std::string_view piece(FChunk.get(), static_cast<std::size_t>(source->gcount()));
            if (piece.empty()) break;
            if (ContainsLineBreak(piece))
                throw std::invalid_argument(FLastCommand +
                                            ": the source holds a raw line break; the connection "
                                            "was closed before the command could end");
            WritePart(piece);
        }
        if (source && source->bad())
            throw std::ios_base::failure(FLastCommand + ": the source could not be read");
        if (appendLineEnd) WritePart(kLineEnd);
    } catch (...) {
        // Part of the command is out: without its line end the server must never see the rest.
        if (FLog) FLog->SentEnd();
        DropConnection();
        throw;
    }
    if (FLog) FLog->SentEnd();
}

void TQuorvellTS3::WritePart(std::string_view bytes) {
    if (FLog) FLog->SentPart(bytes);
    FTransport->Write(bytes);
}

void TQuorvellTS3::ReadReply(const Sink* sink) {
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
    const std::uint64_t maxBytes = command == kSnapshotCommand ? FMaxSnapshotBytes : FMaxReplyBytes;
    FReader->Events().SetLimit(FMaxQueuedEvents);
    try {
        FReader->Begin(maxBytes, sink ? &guardedSink : nullptr);
        while (!FReader->Complete())
            FReader->Feed({FChunk.get(), FTransport->ReadSome({FChunk.get(), kChunk})});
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
    FReader->TakeLines(FReply);
    FStderrBytes = 0;
    if (FGreetingAhead) {
        FGreetingAhead = false;
        if (FReply.size() >= 3 && FReply[0] == kGreetingHead &&
            FReply[1].starts_with(kGreetingWelcome))
            FReply.erase(FReply.begin(), FReply.begin() + 2);
    }
}

void TQuorvellTS3::LoginOverSsh(const std::string& username, const std::string& password) {
    while (FBusy.exchange(true)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    OnExit clearBusy([this] { FBusy = false; });
    FReply.clear();
    try {
        FSsh->LogIn(username, password);
    } catch (const TConnectionError& e) {
        // As over raw: the server did not answer the login in time, or went. The message names
        // the step of the SSH login and the time-out it ran out of.
        DropConnection();
        throw TTimeoutError(e.what());
    } catch (const TReplyTooLargeError&) {
        DropConnection();
        throw;
    }
    FGreetingAhead = true;
}

void TQuorvellTS3::StderrArrived(std::string_view bytes) {
    if (FLog) FLog->ReceivedStderr(bytes);
    FStderrBytes += bytes.size();
    if (FMaxReplyBytes != 0 && FStderrBytes > FMaxReplyBytes)
        throw TReplyTooLargeError(FEndpoint, FLastCommand, FMaxReplyBytes);
}

void TQuorvellTS3::DropConnection() noexcept {
    if (FLog) FLog->FlushReceived();
    FTransport->Close();
    FReader->Reset();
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
    if (!FReply.empty() && !line.starts_with("error")) throw BrokenErrorLineError(FLastCommand);
    E.id = Int64Of("id", line);
    E.msg = ValueOf("msg", line);
    E.command = FLastCommand;
    E.failed_permid = Int64Of("failed_permid", line);
    if (FReply.empty()) return;
    // An id that reads as 0 or less is success, as it always was; an id the client cannot read
    // says nothing, so it never passes for success.
    const auto id = RawValueOf("id", line);
    if (!id || !IsWholeNumber(*id)) throw UnreadableErrorIdError(FLastCommand, id);
    if (E.id <= 0) return;
    if (E.id == 1281 && FIgnoreEmptyResult) return;
    if (FResolvePermNames && E.failed_permid > 0) {
        std::string number = "#";
        number += std::to_string(E.failed_permid);
        E.failed_permission = number + PermissionNameGuess(E.failed_permid);
        // A failing "permget" is not looked up again, so the check never recurses.
        if (FLastCommand != "permget") {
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
    FTransport->SetReadTimeout(std::chrono::milliseconds(Milliseconds > 0 ? Milliseconds : 0));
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
    try {
        if (FTransport->Connected()) {
            SendCommand("quit", false, true);
            FTransport->NotifyDisconnect();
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
    Transfer(command.Text(), nullptr, true, true, &sink);
    TError error;
    CheckError(error);
    switch (FReader->StreamedLine()) {
        case ReplyReader::Streamed::kNothing:
            // A short data line was kept whole.
            if (FReply.size() >= 2 && !FReply[FReply.size() - 2].empty())
                sink(FReply[FReply.size() - 2]);
            break;
        case ReplyReader::Streamed::kDataLine:
            break;
        case ReplyReader::Streamed::kOtherLine:
            throw StreamedLineError(FLastCommand);
    }
}

void TQuorvellTS3::ExecuteFrom(const CommandText& command, std::istream& source) {
    // A source that cannot be read would send the command with nothing after it.
    if (!source) {
        const std::string& text = command.Text();
        throw std::invalid_argument(text.substr(0, text.find(' ')) +
                                    ": the source cannot be read; nothing was sent");
    }
    Transfer(command.Text(), &source, true, true, nullptr);
    TError error;
    CheckError(error);
}

}  // namespace quorvell
