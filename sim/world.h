#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "event_hub.h"
#include "files.h"
#include "snapshot.h"

// The instance the simulator serves: one query login, its virtual servers with their stored
// snapshots, the permissions of the query user, and the events it scripts.
namespace quorvell::sim {

struct Channel {
    std::int64_t id = 0;
    std::string name;  // unescaped
};

struct VirtualServer {
    std::int64_t id = 0;
    std::int64_t port = 0;
    std::string status;     // unescaped, e.g. "online" or "offline"
    std::string machineId;  // unescaped; empty for this instance's own servers
    // The serverlist columns the world gives for this server: key -> value, still escaped.
    std::map<std::string, std::string, std::less<>> columns;
    SnapshotText snapshot;  // the snapshot line exactly as sent: escaped, "|" sections
    std::vector<Channel> channels;  // in the order of the world file
    // Files and folders of every channel; channel 0 holds the icons ("/icons/...") and the
    // avatars ("/avatar_...").
    std::vector<FileEntry> files;
    // Uploads cut short, kept for a resume: (cid, path) -> what came.
    std::map<std::pair<std::int64_t, std::string>, PartialUpload> partialUploads;
    std::int64_t nextChannelId = 1;  // above every channel id the server has given

    const Channel* ChannelById(std::int64_t cid) const;
    // Whether the channel's file area exists: channel 0 always, others when the channel does.
    bool HasFileArea(std::int64_t cid) const { return cid == 0 || ChannelById(cid); }
    FileEntry* FileByPath(std::int64_t cid, std::string_view path);
    // Adds the folders of `folder` that are missing ("/a/b" adds "/a" and "/a/b").
    void AddFolders(std::int64_t cid, std::string_view folder, std::int64_t datetime);
    // Puts a file whose upload is complete in place of any of that path, with its folders.
    void StoreFile(std::int64_t cid, const std::string& path, FileContent content,
                   std::int64_t datetime);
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

// How the file-transfer set-up answers: where the transfer port is, and what the replies say
// in "ip".
struct FileTransferSettings {
    std::uint16_t port = 0;
    std::optional<std::string> ip = std::string("0.0.0.0");  // unescaped; nothing: no "ip" key
};

// One world shared by all connections, their mailboxes for events, and the keys of the
// transfer port.
struct SharedWorld {
    std::mutex mutex;
    World world;
    EventHub events;
    FileTransferSettings fileTransfer;  // under `mutex`
    TransferKeys transferKeys;          // its own lock
};

// Adds HostileFileNames() as small files to the root of every channel of every server (and of
// channel 0), and "avatar_" + each to channel 0.
void AddHostileFiles(World& world);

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
