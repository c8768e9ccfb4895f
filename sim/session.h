#pragma once

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "faults.h"
#include "world.h"

namespace quorvell::sim {

inline constexpr std::string_view kGreeting =
    "TS3\n\rWelcome to the TeamSpeak 3 ServerQuery interface, type \"help\" for a list of "
    "commands and \"help <command>\" for information on a specific command.\n\r";

// One connection's command handling: its login, its selected server and the reply to each
// command line. Knows nothing of sockets.
class Session {
public:
    Session(SharedWorld& world, std::int64_t clientId) : FWorld(world), FClientId(clientId) {}

    struct Reply {
        std::string bytes;   // data line (if any) and error line, each ending in LF CR
        bool close = false;  // the connection ends after this reply ("quit")
    };

    // `line` is one command line without its line end.
    Reply Handle(std::string_view line);

    // The reply a fault puts in place of the command's own; a missing permission names the
    // permission the command needs.
    std::string FaultReply(std::string_view command, std::int64_t errorId);

    static std::string ErrorLine(std::int64_t id, std::optional<std::int64_t> failedPermid = {});

private:
    struct CommandInfo;
    static const CommandInfo* Find(std::string_view word);

    Reply Login(std::string_view rest);
    Reply Logout(std::string_view rest);
    Reply Quit(std::string_view rest);
    Reply Version(std::string_view rest);
    Reply WhoAmI(std::string_view rest);
    Reply Use(std::string_view rest);
    Reply ServerList(std::string_view rest);
    Reply ServerIdGetByPort(std::string_view rest);
    Reply ServerSnapshotCreate(std::string_view rest);
    Reply ServerSnapshotDeploy(std::string_view rest);
    Reply PermGet(std::string_view rest);

    SharedWorld& FWorld;
    const std::int64_t FClientId;
    bool FLoggedIn = false;
    std::int64_t FSelected = 0;  // sid of the selected server; 0: none
};

// Lets the main thread wake sessions that wait out a delay when the simulator stops.
class StopSignal {
public:
    void Stop();
    // Waits `duration` or until Stop(); false when stopped.
    bool WaitFor(std::chrono::milliseconds duration);

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FStopped = false;
};

struct ConnectionSettings {
    std::chrono::milliseconds delay{0};  // before every reply
    bool byteByByte = false;             // every byte in a write of its own
};

// Greets and serves one accepted connection until the peer leaves, a reply or fault closes it,
// or the socket is shut down from outside. Never throws.
void ServeConnection(asio::ip::tcp::socket& socket, Session& session, Faults& faults,
                     const ConnectionSettings& settings, StopSignal& stop) noexcept;

}  // namespace quorvell::sim
