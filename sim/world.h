#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "events.h"
#include "snapshot.h"

// The instance the simulator serves: one query login, its virtual servers with their stored
// snapshots, the permissions of the query user, and the events it scripts.
namespace quorvell::sim {

struct VirtualServer {
    std::int64_t id = 0;
    std::int64_t port = 0;
    std::string status;     // unescaped, e.g. "online" or "offline"
    std::string machineId;  // unescaped; empty for this instance's own servers
    // The serverlist columns the world gives for this server: key -> value, still escaped.
    std::map<std::string, std::string, std::less<>> columns;
    SnapshotText snapshot;  // the snapshot line exactly as sent: escaped, "|" sections
};

struct Permission {
    std::int64_t id = 0;
    std::string name;
    std::int64_t value = 0;
};

struct World {
    std::string loginName;
    std::string loginPassword;
    std::vector<VirtualServer> servers;  // in the order of the world file
    std::vector<Permission> permissions;
    // Commands the query user may not run: command word -> failed_permid.
    std::map<std::string, std::int64_t, std::less<>> denied;
    std::vector<ScriptedEvent> script;  // in the order of the world file

    VirtualServer* ServerById(std::int64_t id);
    VirtualServer* ServerByPort(std::int64_t port);
    const Permission* PermissionById(std::int64_t id) const;
    const Permission* PermissionByName(std::string_view name) const;
};

// One world shared by all connections, and their mailboxes for events.
struct SharedWorld {
    std::mutex mutex;
    World world;
    EventHub events;
};

// "FILE:LINE: what is wrong"
class WorldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The serverlist keys a "server" line may carry, in the order serverlist sends them.
inline constexpr std::string_view kServerListKeys[] = {
    "virtualserver_id",
    "virtualserver_port",
    "virtualserver_status",
    "virtualserver_clientsonline",
    "virtualserver_queryclientsonline",
    "virtualserver_maxclients",
    "virtualserver_uptime",
    "virtualserver_name",
    "virtualserver_autostart",
    "virtualserver_machine_id",
    "virtualserver_unique_identifier",
};

// Reads the line format described in sim/demo-world.txt; `source` names the text in errors.
World ParseWorld(std::string_view text, const std::string& source);
World LoadWorldFile(const std::string& path);
// The world of sim/demo-world.txt, built into the program.
World DefaultWorld();

}  // namespace quorvell::sim
