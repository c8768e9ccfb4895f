#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "event_hub.h"
#include "flood.h"
#include "snapshot.h"
#include "world.h"

namespace quorvell::sim {

inline constexpr std::string_view kGreeting =
    "TS3\n\rWelcome to the TeamSpeak 3 ServerQuery interface, type \"help\" for a list of "
    "commands and \"help <command>\" for information on a specific command.\n\r";

// The bytes that answer one command: the data line (if any) and the error line, each ending in
// LF CR.
struct Reply {
    std::optional<SnapshotText> snapshot;  // a snapshot's data line, sent before `text` and
                                           // never copied into it
    std::string text;
    bool close = false;  // the connection ends after this reply ("quit")

    std::uint64_t Size() const;
    // The first `limit` bytes (at most all), in order and in pieces.
    void ForEachPiece(std::uint64_t limit, const std::function<void(std::string_view)>& sink) const;
    std::string Bytes() const;
};

// One connection's command handling: its login, its selected server and the reply to each
// command line. Knows nothing of sockets.
class Session {
public:
    // `flood` gives the values instanceinfo reports.
    Session(SharedWorld& world, std::int64_t clientId, const FloodSettings& flood = {})
        : FWorld(world),
          FClientId(clientId),
          FFlood(flood),
          FMailbox(world.events.Open(clientId)) {}

    // Gives the memory a command line lies in for the session to keep, or nothing when copying
    // the line is cheaper.
    using KeepLine = std::function<std::shared_ptr<const void>()>;

    // `line` is one command line without its line end. A deploy stores the snapshot in the
    // memory that `keepLine` gives, when it gives any, instead of copying it.
    Reply Handle(std::string_view line, const KeepLine& keepLine = {});

    // For a connection whose peer has proved the query login already (SSH). "login" still
    // answers as it does otherwise.
    void LogInAsQueryUser() { FLoggedIn = true; }

    // The events raised for this connection since the last call, swapped into `into`
    // (emptied first); false when none wait.
    bool TakeEvents(std::string& into) { return FMailbox->Take(into); }
    bool Registered() const { return FMailbox->Registered(); }
    // When the connection first registered for events, if it has.
    std::optional<Clock::time_point> FirstRegistration() const {
        return FMailbox->FirstRegistration();
    }

    // The reply a fault puts in place of the command's own; a missing permission names the
    // permission the command needs.
    std::string FaultReply(std::string_view command, std::int64_t errorId);

    static std::string ErrorLine(std::int64_t id, std::optional<std::int64_t> failedPermid = {});
    // 524 "client is flooding" and 3329 "you are banned", with the seconds to wait.
    static std::string FloodLine(std::int64_t waitSeconds);
    static std::string BannedLine(std::int64_t retrySeconds);

private:
    struct CommandInfo;
    static const CommandInfo* Find(std::string_view word);

    Reply Login(std::string_view rest);
    Reply Logout(std::string_view rest);
    Reply Quit(std::string_view rest);
    Reply Version(std::string_view rest);
    Reply WhoAmI(std::string_view rest);
    Reply Use(std::string_view rest);
    Reply InstanceInfo(std::string_view rest);
    Reply ServerList(std::string_view rest);
    Reply ServerIdGetByPort(std::string_view rest);
    Reply ServerSnapshotCreate(std::string_view rest);
    Reply ServerSnapshotDeploy(std::string_view rest);
    Reply PermGet(std::string_view rest);
    Reply ServerNotifyRegister(std::string_view rest);
    Reply ServerNotifyUnregister(std::string_view rest);
    Reply ServerEdit(std::string_view rest);
    Reply SendTextMessage(std::string_view rest);

    // " invokerid=... invokername=... invokeruid=..." of an event this connection causes.
    std::string Invoker();
    Reply ChannelList(std::string_view rest);
    Reply FtGetFileList(std::string_view rest);
    Reply FtGetFileInfo(std::string_view rest);
    Reply FtDeleteFile(std::string_view rest);
    Reply FtCreateDir(std::string_view rest);
    Reply FtInitDownload(std::string_view rest);
    Reply FtInitUpload(std::string_view rest);

    VirtualServer& SelectedServer();  // under the world's lock; error 1024 without one

    SharedWorld& FWorld;
    const std::int64_t FClientId;
    const FloodSettings FFlood;
    const KeepLine* FKeepLine = nullptr;  // Handle's, read only while it runs
    bool FLoggedIn = false;
    std::int64_t FSelected = 0;  // sid of the selected server; 0: none
    std::shared_ptr<Mailbox> FMailbox;
};

}  // namespace quorvell::sim
