#include "QuorvellTS3A.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <stdexcept>
#include <thread>

#include "codec.h"
#include "command_text.h"
#include "executable_dir.h"
#include "framing.h"
#include "protocol_log.h"
#include "tcp_client.h"

namespace quorvell {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{5000};
constexpr std::size_t kReadChunk = 256 * 1024;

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

std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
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

}  // namespace

std::string PermissionNameGuess(std::int64_t id) {
    std::string guess;
    if (const char* name = PermissionNameOf(static_cast<std::uint32_t>(id)))
        guess.append(" (").append(name).append("?)");
    return guess;
}

TQuorvellTS3::TQuorvellTS3(const std::string& Host, std::uint16_t Port, bool WriteLog) {
    if (WriteLog) FLog = std::make_unique<ProtocolLog>(ExecutableDirectory() / "QuorvellTS3.log");
    FClient = std::make_unique<TcpClient>(Host, Port);
    FClient->Connect(kConnectTimeout);
    SetTimeout(kStandardReadTimeout);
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
    if (line.find_first_of("\r\n") != std::string_view::npos)
        throw std::invalid_argument("the command holds a raw line break: nothing was sent");
    if (!FClient->Connected()) {
        // Nothing is sent; an empty reply keeps the last one from passing for this command's.
        FReply.clear();
        throw TTimeoutError();
    }
    while (FBusy.exchange(true)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    OnExit clearBusy([this] { FBusy = false; });

    FLastCommand = Command.substr(0, Command.find(' '));
    std::string bytes = Command;
    if (AppendLineEnd) bytes += "\n\r";  // the protocol's line end is LF CR, in that order
    if (WaitForReply) RecycleReply();
    if (FLog) FLog->Sent(bytes);

    OnExit restoreCursor([this] {
        if (FWaitCursor != 0 && OnWaitCursor) OnWaitCursor(0);
    });
    FClient->Write(AsBytes(bytes));
    if (!WaitForReply) return;
    if (FWaitCursor != 0 && OnWaitCursor) OnWaitCursor(FWaitCursor);
    try {
        ReadReply();
    } catch (...) {
        if (FLog) FLog->FlushReceived();
        FClient->Close();
        throw TTimeoutError();
    }
}

void TQuorvellTS3::RecycleReply() {
    // The storage of the last reply's longest line becomes the receive buffer, so a run of
    // large replies (snapshots) reuses one block instead of growing a fresh one each time.
    auto longest = std::max_element(FReply.begin(), FReply.end(), [](const auto& a, const auto& b) {
        return a.capacity() < b.capacity();
    });
    if (longest != FReply.end() && longest->capacity() > FBuffer.capacity()) FBuffer.swap(*longest);
    FReply.clear();
}

void TQuorvellTS3::ReadReply() {
    // FBuffer's old bytes are not cleared but overwritten: only its growth is zero-filled.
    std::size_t filled = FPending.size();
    if (FBuffer.size() < filled) FBuffer.resize(filled);
    std::copy(FPending.begin(), FPending.end(), FBuffer.begin());
    FPending.clear();
    ReplyScanner scanner;
    std::size_t logged = 0;
    // The bytes are checked for UTF-8 while they arrive, so a valid reply needs no decoding pass.
    bool illFormed = false;
    // FBuffer grows in large steps and `filled` counts the bytes in it, so the zero-filling of
    // resize() touches each byte once, not once per read.
    const auto received = [&] { return std::string_view(FBuffer).substr(0, filled); };
    std::size_t checked = CheckUtf8(received(), 0, illFormed);
    std::size_t complete;
    while ((complete = scanner.Scan(received())) == 0) {
        if (FLog) FLog->Received(received().substr(logged));
        logged = filled;
        if (FBuffer.size() < filled + kReadChunk)
            FBuffer.resize(std::max(filled + kReadChunk,
                                    std::min(2 * FBuffer.size(), FBuffer.capacity())));
        filled += FClient->ReadSome(
            {reinterpret_cast<std::uint8_t*>(FBuffer.data()) + filled, FBuffer.size() - filled});
        if (!illFormed) checked = CheckUtf8(received(), checked, illFormed);
    }
    if (FLog) FLog->Received(received().substr(logged, complete - logged));
    FPending.assign(FBuffer, complete, filled - complete);
    FBuffer.resize(complete);
    const bool wellFormed = !illFormed && checked >= complete;
    FReply = SplitReplyLines(wellFormed ? std::move(FBuffer) : DecodeUTF8(std::move(FBuffer)));
    FBuffer.clear();
}

std::string TQuorvellTS3::Unescape(std::string_view Text) const { return quorvell::Unescape(Text); }

std::string TQuorvellTS3::DecodeUTF8(std::string Text) const {
    return DecodeUtf8(std::move(Text));
}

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
    E.id = Int64Of("id", line);
    E.msg = ValueOf("msg", line);
    E.command = FLastCommand;
    E.failed_permid = Int64Of("failed_permid", line);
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
    FClient->SetReadTimeout(std::chrono::milliseconds(Milliseconds > 0 ? Milliseconds : 0));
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
        if (FClient->Connected()) {
            SendCommand("quit", false, true);
            FClient->NotifyDisconnect();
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

}  // namespace quorvell
