/*
 * Turns one ServerQuery command line into a Reply for the connection that sent it. Handle splits
 * off the command word, looks it up in a fixed table, checks the world's denied list and the login
 * state, then calls the matching member handler. Handlers parse their arguments with Params, read
 * or change the shared world only while holding FWorld.mutex, and report failure by throwing
 * CommandError, which Handle turns into an "error id=..." line. Data replies are built field by
 * field with AppendField and end with the ok line; events go out through FWorld.events,
 * registrations through FMailbox, and file-transfer set-ups store keys in FWorld.transferKeys for
 * the transfer port.
 */
#include "session.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>
#include <vector>

#include "codec.h"

namespace quorvell::sim {
namespace {

// Every line here ends in "\n\r", newline first, then carriage return.
constexpr std::string_view kOk = "error id=0 msg=ok\n\r";
constexpr std::string_view kVersionLine = "version=3.13.7 build=1655727713 platform=Linux";

// An id missing from the table gets the text of id 1, "undefined error"; 524, for example, is not
// in it. The static map is built once, on the first call.
std::string_view MessageOf(std::int64_t id) {
    static const std::map<std::int64_t, std::string_view> kMessages = {
        {0, "ok"},
        {1, "undefined error"},
        {2, "not implemented"},
        {256, "command not found"},
        {512, "invalid clientID"},
        {518, "not logged in"},
        {520, "invalid loginname or password"},
        {768, "invalid channelID"},
        {1024, "invalid serverID"},
        {1025, "server is running"},
        {1026, "server is shutting down"},
        {1027, "server maxclient reached"},
        {1028, "invalid server password"},
        {1033, "server is not running"},
        {1281, "database empty result set"},
        {1282, "database duplicate entry"},
        {1536, "invalid quote"},
        {1537, "invalid parameter count"},
        {1538, "invalid parameter"},
        {1539, "parameter not found"},
        {1540, "convert error"},
        {1541, "invalid parameter size"},
        {1542, "missing required parameter"},
        {2048, "invalid file name"},
        {2049, "invalid file permissions"},
        {2050, "file already exists"},
        {2051, "file not found"},
        {2052, "file input/output error"},
        {2054, "invalid file path"},
        {2056, "overwrite excludes resume"},
        {2057, "invalid file size"},
        {2562, "invalid permission ID"},
        {2568, "insufficient client permissions"},
        {3329, "connection failed, you are banned"},
        {3331, "flood ban"},
    };
    const auto found = kMessages.find(id);
    return found != kMessages.end() ? found->second : "undefined error";
}

// An error reply a handler raises; the session turns it into the error line.
struct CommandError {
    // The error id the session writes into the error line.
    std::int64_t id;
};

Reply TextReply(std::string text) {
    Reply reply;
    reply.text = std::move(text);
    return reply;
}

Reply Ok() { return TextReply(std::string(kOk)); }

// Data("a=1") gives "a=1\n\rerror id=0 msg=ok\n\r".
Reply Data(std::string_view line) {
    std::string bytes(line);
    bytes += "\n\r";
    bytes += kOk;
    return TextReply(std::move(bytes));
}

// "key=escaped value" pairs, "-option" flags and bare words of one command line.
class Params {
public:
    // Splits at single blanks, so a run of blanks only yields empty tokens, which are skipped.
    // "sid=1 -virtual foo" gives the value sid "1", the option "-virtual" and the bare word "foo".
    // A lone "-" is no option; it is kept as a bare word. Options are kept as written, while
    // values and bare words are unescaped.
    explicit Params(std::string_view rest) {
        std::size_t at = 0;
        while (at < rest.size()) {
            const std::size_t end = std::min(rest.find(' ', at), rest.size());
            const std::string_view token = rest.substr(at, end - at);
            at = end + 1;
            if (token.empty()) continue;
            if (token.size() > 1 && token.front() == '-') {
                FOptions.emplace_back(token);
                continue;
            }
            const std::size_t eq = token.find('=');
            if (eq == std::string_view::npos) {
                FBare.push_back(Unescape(token));
                continue;
            }
            const std::string_view key = token.substr(0, eq);
            // An invalid key makes the whole command fail with 1538 as soon as any handler builds
            // its Params.
            if (!IsValidKey(key)) throw CommandError{1538};
            // emplace keeps an existing entry, so "a=1 a=2" keeps "1"; "cpw=" stores an empty
            // value.
            FValues.emplace(std::string(key), Unescape(token.substr(eq + 1)));
        }
    }

    std::optional<std::string> Value(std::string_view key) const {
        const auto found = FValues.find(key);
        if (found == FValues.end()) return std::nullopt;
        return found->second;
    }

    // Absent gives nullopt, while present but not an integer throws 1538: "sid=abc" and "sid="
    // both fail.
    std::optional<std::int64_t> Integer(std::string_view key) const {
        const auto value = Value(key);
        if (!value) return std::nullopt;
        return IntegerOf(*value);
    }

    // Accepts a leading '-' but not '+' or blanks, and the whole text must be digits.
    static std::int64_t IntegerOf(std::string_view text) {
        std::int64_t number = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (ec != std::errc() || end != text.data() + text.size() || text.empty())
            throw CommandError{1538};
        return number;
    }

    bool Option(std::string_view name) const {
        return std::find(FOptions.begin(), FOptions.end(), name) != FOptions.end();
    }

    const std::vector<std::string>& Bare() const { return FBare; }
    // The transparent comparator lets Value look a key up by string_view without building a
    // string.
    const std::map<std::string, std::string, std::less<>>& Values() const { return FValues; }

private:
    std::map<std::string, std::string, std::less<>> FValues;  // the first of a repeated key
    std::vector<std::string> FOptions;
    std::vector<std::string> FBare;
};

// "key=value", or the key alone for an empty value, as the server writes it.
void AppendField(std::string& line, std::string_view key, std::string_view escapedValue) {
    if (!line.empty() && line.back() != '|') line += ' ';
    line += key;
    if (!escapedValue.empty()) line.append("=").append(escapedValue);
}

}  // namespace

// One row of the command table: the command word, whether it needs a login, the permission id
// named in a missing-permission error, and the member handler that answers it.
struct Session::CommandInfo {
    std::string_view word;
    bool needsLogin;
    std::int64_t permid;  // the permission the command needs, named when it is missing
    Reply (Session::*handler)(std::string_view rest);
};

// A linear search of the 23 commands the simulator serves; only login, quit, version and whoami
// need no login. The pointer refers into a static array, so it stays valid for the life of the
// program.
const Session::CommandInfo* Session::Find(std::string_view word) {
    static constexpr CommandInfo kCommands[] = {
        {"login", false, 24, &Session::Login},
        {"logout", true, 24, &Session::Logout},
        {"quit", false, 24, &Session::Quit},
        {"version", false, 2, &Session::Version},
        {"whoami", false, 26, &Session::WhoAmI},
        {"use", true, 25, &Session::Use},
        {"instanceinfo", true, 3, &Session::InstanceInfo},
        {"serverlist", true, 4, &Session::ServerList},
        {"serveridgetbyport", true, 4, &Session::ServerIdGetByPort},
        {"serversnapshotcreate", true, 28, &Session::ServerSnapshotCreate},
        {"serversnapshotdeploy", true, 29, &Session::ServerSnapshotDeploy},
        {"permget", true, 6, &Session::PermGet},
        {"servernotifyregister", true, 30, &Session::ServerNotifyRegister},
        {"servernotifyunregister", true, 31, &Session::ServerNotifyUnregister},
        {"serveredit", true, 32, &Session::ServerEdit},
        {"sendtextmessage", true, 33, &Session::SendTextMessage},
        {"channellist", true, 8, &Session::ChannelList},
        {"ftgetfilelist", true, 166, &Session::FtGetFileList},
        {"ftgetfileinfo", true, 166, &Session::FtGetFileInfo},
        {"ftdeletefile", true, 167, &Session::FtDeleteFile},
        {"ftcreatedir", true, 168, &Session::FtCreateDir},
        {"ftinitdownload", true, 169, &Session::FtInitDownload},
        {"ftinitupload", true, 170, &Session::FtInitUpload},
    };
    for (const auto& info : kCommands)
        if (info.word == word) return &info;
    return nullptr;
}

// ErrorLine(518) gives "error id=518 msg=" followed by the escaped "not logged in" and "\n\r";
// failed_permid appears only when a permission id is passed.
std::string Session::ErrorLine(std::int64_t id, std::optional<std::int64_t> failedPermid) {
    std::string line = "error id=" + std::to_string(id) + " msg=" + Escape(MessageOf(id));
    if (failedPermid) line += " failed_permid=" + std::to_string(*failedPermid);
    return line + "\n\r";
}

// The flood protection's own replies. `--fail CMD=524` keeps the generic text of an error the
// table does not name.
std::string Session::FloodLine(std::int64_t waitSeconds) {
    // The text is written already escaped, so that Escape is not needed here.
    return "error id=524 msg=client\\sis\\sflooding extra_msg=please\\swait\\s" +
           std::to_string(waitSeconds) + "\\sseconds\n\r";
}

std::string Session::BannedLine(std::int64_t retrySeconds) {
    return "error id=3329 msg=" + Escape(MessageOf(3329)) + " extra_msg=you\\smay\\sretry\\sin\\s" +
           std::to_string(retrySeconds) + "\\sseconds\n\r";
}

// The checks run in this order: a word neither served nor denied gets 256; a connection that is
// not logged in gets 518 for a command that needs a login or is only denied; a denied command gets
// 2568 with its permission id. A denied "version" therefore gets 2568 even before login.
Reply Session::Handle(std::string_view line, const KeepLine& keepLine) {
    // Without a blank, find returns npos and the whole line is the command word.
    const std::size_t blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    // Everything after the first blank, untouched: a snapshot to deploy is taken as it stands.
    const std::string_view rest = blank == std::string_view::npos ? "" : line.substr(blank + 1);

    const CommandInfo* info = Find(word);
    std::optional<std::int64_t> deniedPermid;
    {
        // The lock is held only for the lookup; the handlers take it again themselves.
        std::lock_guard lock(FWorld.mutex);
        if (const auto d = FWorld.world.denied.find(word); d != FWorld.world.denied.end())
            deniedPermid = d->second;
    }
    // A denied command is one the server knows, even when the simulator does not serve it.
    if (!info && !deniedPermid) return TextReply(ErrorLine(256));
    if (!FLoggedIn && (!info || info->needsLogin)) return TextReply(ErrorLine(518));
    if (deniedPermid) return TextReply(ErrorLine(2568, deniedPermid));
    // Points at the caller's keepLine, which is valid only during this call; ServerSnapshotDeploy
    // is the handler that uses it.
    FKeepLine = &keepLine;
    try {
        // info is never null here: a word the table lacks returned with 256, 518 or 2568 above.
        return (this->*info->handler)(rest);
    } catch (const CommandError& e) {
        return TextReply(ErrorLine(e.id));
    }
}

// Builds the reply of a --fail rule. Only 2568 gets a failed_permid, taken from the world's denied
// list first, then from the command table, and 0 for a word found in neither.
std::string Session::FaultReply(std::string_view command, std::int64_t errorId) {
    if (errorId != 2568) return ErrorLine(errorId);
    std::int64_t permid = 0;
    {
        std::lock_guard lock(FWorld.mutex);
        if (const auto d = FWorld.world.denied.find(command); d != FWorld.world.denied.end())
            permid = d->second;
        else if (const CommandInfo* info = Find(command))
            permid = info->permid;
    }
    return ErrorLine(errorId, permid);
}

// Named parameters come first; "login NAME PASSWORD" is read only when client_login_name is
// absent. A missing password counts as empty, and any mismatch gives 520. Logging in again while
// logged in also succeeds.
Reply Session::Login(std::string_view rest) {
    const Params params(rest);
    auto name = params.Value("client_login_name");
    auto password = params.Value("client_login_password");
    // A person at a terminal may type "login NAME PASSWORD".
    if (!name && !params.Bare().empty()) {
        name = params.Bare()[0];
        if (params.Bare().size() > 1) password = params.Bare()[1];
    }
    if (!name) throw CommandError{1539};
    std::lock_guard lock(FWorld.mutex);
    if (*name != FWorld.world.loginName || password.value_or("") != FWorld.world.loginPassword)
        throw CommandError{520};
    FLoggedIn = true;
    return Ok();
}

// Also clears the selected server, both for this session and for its mailbox, so a later command
// needs use again.
Reply Session::Logout(std::string_view) {
    FLoggedIn = false;
    FSelected = 0;
    FMailbox->Select(0);
    return Ok();
}

Reply Session::Quit(std::string_view) {
    Reply reply = Ok();
    // The ok line is still sent; close tells the caller to end the connection after it.
    reply.close = true;
    return reply;
}

Reply Session::Version(std::string_view) { return Data(kVersionLine); }

// Without a selected server, the status is "unknown" and id and port are 0. Empty values are
// written as the key alone, so a connection not logged in shows "client_nickname" with no '='.
Reply Session::WhoAmI(std::string_view) {
    std::string status = "unknown", uid, port = "0";
    std::lock_guard lock(FWorld.mutex);
    if (const VirtualServer* server = FWorld.world.ServerById(FSelected)) {
        // An offline server entered with -virtual shows as "virtual".
        status = server->status == "online" ? "online" : "virtual";
        if (const auto u = server->columns.find("virtualserver_unique_identifier");
            u != server->columns.end())
            uid = u->second;
        port = std::to_string(server->port);
    }
    const std::string login = FLoggedIn ? Escape(FWorld.world.loginName) : "";
    std::string line;
    AppendField(line, "virtualserver_status", status);
    AppendField(line, "virtualserver_id", std::to_string(FSelected));
    AppendField(line, "virtualserver_unique_identifier", uid);
    AppendField(line, "virtualserver_port", port);
    AppendField(line, "client_id", std::to_string(FClientId));
    AppendField(line, "client_channel_id", FSelected ? "1" : "0");
    AppendField(line, "client_nickname", login);
    AppendField(line, "client_database_id", FLoggedIn ? "1" : "0");
    AppendField(line, "client_login_name", login);
    AppendField(line, "client_unique_identifier", login);
    AppendField(line, "client_origin_server_id", "0");
    return Data(line);
}

// sid takes precedence over port when both are given; "use 1" is read as a bare sid, and a bare
// word that is not a number fails with 1538. An unknown server gives 1024, and an offline one
// gives 1033 unless -virtual is given.
Reply Session::Use(std::string_view rest) {
    const Params params(rest);
    auto sid = params.Integer("sid");
    const auto port = params.Integer("port");
    if (!sid && !port && !params.Bare().empty())
        sid = Params::IntegerOf(params.Bare()[0]);  // "use 1"
    if (!sid && !port) throw CommandError{1539};
    std::lock_guard lock(FWorld.mutex);
    const VirtualServer* server =
        sid ? FWorld.world.ServerById(*sid) : FWorld.world.ServerByPort(*port);
    if (!server) throw CommandError{1024};
    if (server->status != "online" && !params.Option("-virtual")) throw CommandError{1033};
    FSelected = server->id;
    FMailbox->Select(FSelected);
    return Ok();
}

// All values are fixed except the three flood values, which come from the session's flood settings
// whether or not protection is enforced.
Reply Session::InstanceInfo(std::string_view) {
    std::string line;
    AppendField(line, "serverinstance_database_version", "26");
    AppendField(line, "serverinstance_filetransfer_port", "30033");
    AppendField(line, "serverinstance_max_download_total_bandwidth", "18446744073709551615");
    AppendField(line, "serverinstance_max_upload_total_bandwidth", "18446744073709551615");
    AppendField(line, "serverinstance_guest_serverquery_group", "1");
    AppendField(line, "serverinstance_serverquery_flood_commands", std::to_string(FFlood.commands));
    AppendField(line, "serverinstance_serverquery_flood_time", std::to_string(FFlood.seconds));
    AppendField(line, "serverinstance_serverquery_ban_time", std::to_string(FFlood.banSeconds));
    AppendField(line, "serverinstance_template_serveradmin_group", "3");
    AppendField(line, "serverinstance_template_serverdefault_group", "5");
    AppendField(line, "serverinstance_template_channeladmin_group", "1");
    AppendField(line, "serverinstance_template_channeldefault_group", "4");
    AppendField(line, "serverinstance_permissions_version", "19");
    AppendField(line, "serverinstance_pending_connections_per_ip", "0");
    return Data(line);
}

// -short keeps the first three keys of kServerListKeys, while the unique identifier appears only
// with -uid, with or without -short. Columns the world lacks are left out, servers are joined with
// '|', and an empty result gives 1281.
Reply Session::ServerList(std::string_view rest) {
    const Params params(rest);
    const bool uid = params.Option("-uid"), all = params.Option("-all"),
               short_ = params.Option("-short"), onlyOffline = params.Option("-onlyoffline");
    std::string line;
    std::lock_guard lock(FWorld.mutex);
    for (const VirtualServer& server : FWorld.world.servers) {
        // A server with a machine id of its own belongs to another instance on the same
        // database: only -all shows it.
        if (!all && !server.machineId.empty()) continue;
        if (onlyOffline && server.status == "online") continue;
        if (!line.empty()) line += '|';
        for (std::size_t k = 0; k < std::size(kServerListKeys); ++k) {
            const std::string_view key = kServerListKeys[k];
            const bool wanted = key == "virtualserver_unique_identifier" ? uid : (k < 3 || !short_);
            const auto column = server.columns.find(key);
            if (wanted && column != server.columns.end()) AppendField(line, key, column->second);
        }
    }
    if (line.empty()) throw CommandError{1281};
    return Data(line);
}

// An unknown port gives 1281, the empty-result error, not 1024.
Reply Session::ServerIdGetByPort(std::string_view rest) {
    const auto port = Params(rest).Integer("virtualserver_port");
    if (!port) throw CommandError{1539};
    std::lock_guard lock(FWorld.mutex);
    const VirtualServer* server = FWorld.world.ServerByPort(*port);
    if (!server) throw CommandError{1281};
    return Data("server_id=" + std::to_string(server->id));
}

// The stored bytes are shared with the reply, so a large snapshot is neither copied nor sent
// under the world's lock.
Reply Session::ServerSnapshotCreate(std::string_view) {
    // The snapshot's pieces go out before the text, so "\n\r" and the ok line follow its bytes,
    // which then form the data line. The lock is held only while the reply takes its handle to the
    // snapshot.
    std::lock_guard lock(FWorld.mutex);
    const VirtualServer* server = FWorld.world.ServerById(FSelected);
    if (!server) throw CommandError{1024};
    Reply reply = TextReply("\n\r" + std::string(kOk));
    reply.snapshot = server->snapshot;
    return reply;
}

namespace {

// The channels a snapshot of the older form ("hash=...|...|channel_id=N ... channel_name=...")
// holds, each id once, in order; nothing for a snapshot the simulator cannot read (the
// compressed "version=N data=..." form). Read piece by piece: a large snapshot is never copied.
std::optional<std::vector<Channel>> SnapshotChannels(const SnapshotText& snapshot) {
    // For "hash=x|channel_id=1 channel_name=A|channel_id=2 channel_name=B" the part before the
    // first bar is skipped, and each later section is read up to its first 4096 bytes, giving
    // channels 1 "A" and 2 "B". Sections that do not start with channel_id= are ignored, and a
    // repeated id keeps its first name. If the snapshot does not start with "hash=", the result is
    // nullopt, whatever channels were found.
    constexpr std::string_view kHash = "hash=", kChannelId = "channel_id=";
    constexpr std::size_t kKept = 4096;  // of each section: its id and name stand near its start
    std::string head, section;
    bool first = true;
    std::vector<Channel> channels;
    const auto finish = [&] {
        if (!section.starts_with(kChannelId)) return;
        Channel channel;
        std::size_t at = 0;
        bool haveId = false;
        while (at < section.size()) {
            const std::size_t end = std::min(section.find(' ', at), section.size());
            const std::string_view token = std::string_view(section).substr(at, end - at);
            if (token.starts_with(kChannelId)) {
                const std::string_view digits = token.substr(kChannelId.size());
                // haveId is true only when every character after "channel_id=" is a digit of the
                // id; "channel_id=12a" drops the channel.
                haveId = std::from_chars(digits.data(), digits.data() + digits.size(), channel.id)
                             .ptr == digits.data() + digits.size();
            } else if (token.starts_with("channel_name=")) {
                channel.name = Unescape(token.substr(13));
            }
            at = end + 1;
        }
        for (const Channel& c : channels)
            if (c.id == channel.id) return;
        if (haveId) channels.push_back(std::move(channel));
    };
    snapshot.ForEachPiece(snapshot.Size(), [&](std::string_view piece) {
        // Gathers the first five bytes even when they arrive in several pieces: "has" and then
        // "h=..." still make "hash=".
        if (head.size() < kHash.size()) head.append(piece.substr(0, kHash.size() - head.size()));
        for (std::size_t at = 0; at < piece.size();) {
            const std::size_t bar = piece.find('|', at);
            const std::size_t end = std::min(bar, piece.size());
            // A section cut across pieces keeps growing, because it is cleared only at a bar.
            if (!first && section.size() < kKept)
                section.append(piece.substr(at, std::min(end - at, kKept - section.size())));
            if (bar == std::string_view::npos) break;
            if (!first) finish();
            first = false;
            section.clear();
            at = bar + 1;
        }
    });
    // The last section ends without a bar, so it is finished here.
    if (!first) finish();
    if (!head.starts_with(kHash)) return std::nullopt;
    return channels;
}

}  // namespace

// Whatever follows the command word, its options ("-mapping", "-keepfiles") and their blanks is
// stored byte for byte, whoever made it: a snapshot of this simulator, of a real server or of
// another tool. With "-mapping" the channels come back with new ids, as on a real server, and
// the reply lists each old id with its new one: the channels the snapshot names (the server's
// own when it cannot read the snapshot), numbered on from the highest id the server has given.
// Their files are gone, unless "-keepfiles" moves them to the new ids; channel 0 (icons,
// avatars) keeps its own. Without "-mapping" nothing but the snapshot changes, and a large
// snapshot is not read through a second time.
Reply Session::ServerSnapshotDeploy(std::string_view rest) {
    // Leading options are read one by one, and any other word starting with '-' fails with 1538.
    // "-mapping -keepfiles DATA" sets both flags and leaves DATA, which may be empty.
    bool mapping = false, keepFiles = false;
    while (rest.starts_with('-')) {
        const std::size_t blank = std::min(rest.find(' '), rest.size());
        const std::string_view option = rest.substr(0, blank);
        if (option == "-mapping")
            mapping = true;
        else if (option == "-keepfiles")
            keepFiles = true;
        else
            throw CommandError{1538};
        // The min covers an option with no blank after it, which leaves rest empty.
        rest.remove_prefix(std::min(blank + 1, rest.size()));
    }
    // When the caller supplies a keeper, the snapshot refers to rest inside the kept line without
    // copying it; otherwise rest is copied into a string of its own.
    std::shared_ptr<const void> kept = *FKeepLine ? (*FKeepLine)() : nullptr;
    SnapshotText snapshot =
        kept ? SnapshotText(std::move(kept), rest) : SnapshotText(std::string(rest));
    // Read before the lock is taken, so a large snapshot is not read while other sessions wait for
    // the world.
    const std::optional<std::vector<Channel>> named =
        mapping ? SnapshotChannels(snapshot) : std::nullopt;
    std::lock_guard lock(FWorld.mutex);
    VirtualServer* server = FWorld.world.ServerById(FSelected);
    if (!server) throw CommandError{1024};
    server->snapshot = std::move(snapshot);
    if (!mapping) return Ok();
    // A snapshot that can be read supplies the channels; otherwise the server's own channels are
    // renumbered.
    std::vector<Channel> channels = named ? *named : server->channels;
    std::map<std::int64_t, std::int64_t> newIds;
    std::string rows;
    for (Channel& channel : channels) {
        // With nextChannelId 5 and channels 1 and 2, rows becomes "ocid=1 ncid=5|ocid=2 ncid=6",
        // and nextChannelId ends at 7.
        const std::int64_t ncid = server->nextChannelId++;
        if (!rows.empty()) rows += '|';
        rows += "ocid=" + std::to_string(channel.id) + " ncid=" + std::to_string(ncid);
        newIds[channel.id] = ncid;
        channel.id = ncid;
    }
    server->channels = std::move(channels);
    // Files of channel 0 stay. Other files move to their channel's new id with -keepfiles, and are
    // erased when -keepfiles is absent or their channel was not renumbered.
    std::erase_if(server->files, [&](FileEntry& file) {
        if (file.cid == 0) return false;
        const auto moved = newIds.find(file.cid);
        if (!keepFiles || moved == newIds.end()) return true;
        file.cid = moved->second;
        return false;
    });
    // Keyed by (cid, name): every partial upload outside channel 0 is dropped, with or without
    // -keepfiles.
    std::erase_if(server->partialUploads, [](const auto& partial) { return partial.first.first != 0; });
    // No channels to renumber gives a bare ok line.
    return rows.empty() ? Ok() : Data(rows);
}

// permid takes precedence over permsid; an unknown permission gives 2562.
Reply Session::PermGet(std::string_view rest) {
    const Params params(rest);
    const auto permid = params.Integer("permid");
    const auto permsid = params.Value("permsid");
    if (!permid && !permsid) throw CommandError{1539};
    std::lock_guard lock(FWorld.mutex);
    const Permission* permission =
        permid ? FWorld.world.PermissionById(*permid) : FWorld.world.PermissionByName(*permsid);
    if (!permission) throw CommandError{2562};
    return Data("permsid=" + Escape(permission->name) + " permid=" +
                std::to_string(permission->id) + " permvalue=" + std::to_string(permission->value));
}

// Registrations hold for the selected server. "channel" names a channel id, 0 for all channels;
// the other kinds take none. A kind registered twice stays registered once.
Reply Session::ServerNotifyRegister(std::string_view rest) {
    // The checks run in this order: a missing event gives 1539, an unknown kind 1538, a channel
    // kind without id 1539, a negative id 768, and no selected server 1024. The id is checked but
    // not stored; only the kind is registered.
    const Params params(rest);
    const auto name = params.Value("event");
    if (!name) throw CommandError{1539};
    const auto kind = EventKindNamed(*name);
    if (!kind) throw CommandError{1538};
    const auto channel = params.Integer("id");
    if (kind == EventKind::kChannel && !channel) throw CommandError{1539};
    if (channel && *channel < 0) throw CommandError{768};
    if (FSelected == 0) throw CommandError{1024};
    FMailbox->Register(*kind);
    return Ok();
}

Reply Session::ServerNotifyUnregister(std::string_view) {
    // Any arguments are ignored; every kind is dropped at once.
    FMailbox->UnregisterAll();
    return Ok();
}

// Takes the lock itself, so callers must not hold it. The login name serves as both invokername
// and invokeruid, and the leading blank lets it be appended directly.
std::string Session::Invoker() {
    std::string name;
    {
        std::lock_guard lock(FWorld.mutex);
        name = Escape(FWorld.world.loginName);
    }
    return " invokerid=" + std::to_string(FClientId) + " invokername=" + name +
           " invokeruid=" + name;
}

// Only the columns the world keeps for a server can change; any other key refuses the whole
// command. Changed values are raised as one "server" event, the editor's own connection
// included.
Reply Session::ServerEdit(std::string_view rest) {
    // Every key and value is checked before anything changes, so one bad key leaves the server
    // untouched. maxclients must be an integer of at least 0 (text that is no integer also gives
    // 1538), and autostart must be 0 or 1.
    static constexpr std::string_view kEditable[] = {
        "virtualserver_name", "virtualserver_maxclients", "virtualserver_autostart"};
    if (FSelected == 0) throw CommandError{1024};
    const Params params(rest);
    if (params.Values().empty()) throw CommandError{1539};
    for (const auto& [key, value] : params.Values()) {
        if (std::find(std::begin(kEditable), std::end(kEditable), key) == std::end(kEditable))
            throw CommandError{1538};
        if (key == "virtualserver_maxclients" && Params::IntegerOf(value) < 0)
            throw CommandError{1538};
        if (key == "virtualserver_autostart" && value != "0" && value != "1")
            throw CommandError{1538};
    }
    // Computed before the lock is taken, because Invoker takes the same lock.
    const std::string invoker = Invoker();
    std::string changed;
    {
        std::lock_guard lock(FWorld.mutex);
        VirtualServer* server = FWorld.world.ServerById(FSelected);
        if (!server) throw CommandError{1024};
        // Applied in the order of kServerListKeys, so the event lists fields in that order; a
        // value equal to the stored one is neither written nor reported.
        for (const std::string_view key : kServerListKeys) {
            const auto value = params.Value(key);
            if (!value) continue;
            const std::string escaped = Escape(*value);
            // operator[] adds the column when the server had none.
            auto& column = server->columns[std::string(key)];
            if (column == escaped) continue;
            column = escaped;
            AppendField(changed, key, escaped);
        }
    }
    // No event is raised when no value changed.
    if (!changed.empty())
        FWorld.events.Raise(FSelected, EventKind::kServer,
                            "notifyserveredited reasonid=10" + invoker + " " + changed + "\n\r");
    return Ok();
}

// To the server (targetmode 3), the sender's channel (2; every query connection sits in the
// server's first channel) or one connection (1, target a client id on the same server). The
// sender gets its own message too when it registered for that kind, as a server does.
Reply Session::SendTextMessage(std::string_view rest) {
    // The checks run in this order: missing targetmode or msg gives 1539, a mode outside 1..3
    // 1538, and no selected server 1024; mode 1 also needs target (1539), and a target that is not
    // on this server gives 512. Params unescaped msg, so it is escaped again for the event line.
    const Params params(rest);
    const auto mode = params.Integer("targetmode");
    const auto message = params.Value("msg");
    if (!mode || !message) throw CommandError{1539};
    if (*mode < 1 || *mode > 3) throw CommandError{1538};
    if (FSelected == 0) throw CommandError{1024};
    std::string line = "notifytextmessage targetmode=" + std::to_string(*mode);
    AppendField(line, "msg", Escape(*message));
    std::int64_t target = 0;
    if (*mode == 1) {
        const auto given = params.Integer("target");
        if (!given) throw CommandError{1539};
        if (!FWorld.events.OnServer(FSelected, *given)) throw CommandError{512};
        target = *given;
        line += " target=" + std::to_string(target);
    }
    line += Invoker() + "\n\r";
    if (*mode == 3) FWorld.events.Raise(FSelected, EventKind::kTextServer, line);
    if (*mode == 2) FWorld.events.Raise(FSelected, EventKind::kTextChannel, line);
    if (*mode == 1) {
        const std::int64_t both[] = {target, FClientId};
        // Both the target and the sender are passed for a private message.
        FWorld.events.Raise(FSelected, EventKind::kTextPrivate, line, both);
    }
    return Ok();
}

// The caller must hold FWorld.mutex. 1024 covers both no selection and a selected server that is
// no longer in the world.
VirtualServer& Session::SelectedServer() {
    VirtualServer* server = FWorld.world.ServerById(FSelected);
    if (!server) throw CommandError{1024};
    return *server;
}

// Channels are listed flat with pid 0, and each channel_order names the channel before it:
// channels 5 and 6 get orders 0 and 5.
Reply Session::ChannelList(std::string_view) {
    std::lock_guard lock(FWorld.mutex);
    const VirtualServer& server = SelectedServer();
    std::string line;
    std::int64_t order = 0;
    for (const Channel& channel : server.channels) {
        if (!line.empty()) line += '|';
        AppendField(line, "cid", std::to_string(channel.id));
        AppendField(line, "pid", "0");
        AppendField(line, "channel_order", std::to_string(order));
        AppendField(line, "channel_name", Escape(channel.name));
        AppendField(line, "total_clients", "0");
        AppendField(line, "channel_needed_subscribe_power", "0");
        order = channel.id;
    }
    if (line.empty()) throw CommandError{1281};
    return Data(line);
}

namespace {

// The entries of a command that names several files: "cid=1 cpw= name=\/a|cid=2 cpw= name=\/b"
// or "cid=1 cpw= name=\/a|name=\/b"; an entry without cid takes the one before it.
std::vector<std::pair<std::int64_t, std::string>> NamedFiles(std::string_view rest,
                                                             std::string_view nameKey) {
    std::vector<std::pair<std::int64_t, std::string>> files;
    std::optional<std::int64_t> cid;
    std::size_t at = 0;
    for (;;) {
        const std::size_t bar = std::min(rest.find('|', at), rest.size());
        const Params entry(rest.substr(at, bar - at));
        if (const auto c = entry.Integer("cid")) cid = c;
        const auto name = entry.Value(nameKey);
        if (!cid || !name) throw CommandError{1539};
        files.emplace_back(*cid, *name);
        if (bar == rest.size()) break;
        at = bar + 1;
    }
    return files;
}

// "/a/b/" and "/a/b" are the same folder; "" is the root.
std::string FolderOf(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    return path;
}

// "/a" holds "/a" itself and "/a/b", but not "/ab", because the next character must be '/'.
bool IsInside(const FileEntry& file, std::string_view folder) {
    return file.folder == folder ||
           (file.folder.size() > folder.size() && file.folder.starts_with(folder) &&
            file.folder[folder.size()] == '/');
}

// A set-up the server refuses: the reply's data line carries the status, the error line says ok.
Reply FtStatus(std::int64_t clientftfid, std::int64_t status) {
    // The status travels in the data line; the error line that follows still says ok.
    return Data("clientftfid=" + std::to_string(clientftfid) + " status=" + std::to_string(status) +
                " msg=" + Escape(MessageOf(status)));
}

}  // namespace

// path is normalised for matching but echoed as given. A folder other than the root must exist and
// be a directory (2051), only its direct children are listed, and an empty folder gives 1281.
Reply Session::FtGetFileList(std::string_view rest) {
    const Params params(rest);
    const auto cid = params.Integer("cid");
    const auto path = params.Value("path");
    if (!cid || !path) throw CommandError{1539};
    std::lock_guard lock(FWorld.mutex);
    VirtualServer& server = SelectedServer();
    if (!server.HasFileArea(*cid)) throw CommandError{768};
    const std::string folder = FolderOf(*path);
    if (folder != "/") {
        const FileEntry* entry = server.FileByPath(*cid, folder);
        if (!entry || !entry->directory) throw CommandError{2051};
    }
    std::string line;
    for (const FileEntry& file : server.files) {
        if (file.cid != *cid || file.folder != folder) continue;
        if (!line.empty()) line += '|';
        AppendField(line, "cid", std::to_string(*cid));
        AppendField(line, "path", Escape(*path));
        AppendField(line, "name", Escape(file.name));
        AppendField(line, "size", std::to_string(file.directory ? 0 : file.content.Size()));
        AppendField(line, "datetime", std::to_string(file.datetime));
        AppendField(line, "type", file.directory ? "0" : "1");
    }
    if (line.empty()) throw CommandError{1281};
    return Data(line);
}

Reply Session::FtGetFileInfo(std::string_view rest) {
    // The first entry that fails ends the whole command, with no partial list.
    const auto asked = NamedFiles(rest, "name");
    std::lock_guard lock(FWorld.mutex);
    VirtualServer& server = SelectedServer();
    std::string line;
    for (const auto& [cid, name] : asked) {
        if (!server.HasFileArea(cid)) throw CommandError{768};
        const FileEntry* file = server.FileByPath(cid, name);
        if (!file) throw CommandError{2051};
        if (!line.empty()) line += '|';
        AppendField(line, "cid", std::to_string(cid));
        AppendField(line, "path", Escape(file->folder));
        AppendField(line, "name", Escape(file->name));
        AppendField(line, "size", std::to_string(file->directory ? 0 : file->content.Size()));
        AppendField(line, "datetime", std::to_string(file->datetime));
    }
    return Data(line);
}

// Every name is checked before any is deleted; a folder goes with all it holds.
Reply Session::FtDeleteFile(std::string_view rest) {
    // Two passes: a bad name leaves every file in place. An entry inside a folder deleted earlier
    // in the list is no longer found and is skipped.
    const auto asked = NamedFiles(rest, "name");
    std::lock_guard lock(FWorld.mutex);
    VirtualServer& server = SelectedServer();
    for (const auto& [cid, name] : asked) {
        if (!server.HasFileArea(cid)) throw CommandError{768};
        if (!server.FileByPath(cid, name)) throw CommandError{2051};
    }
    for (const auto& [cid, name] : asked) {
        const FileEntry* entry = server.FileByPath(cid, name);
        if (!entry) continue;  // inside a folder deleted before it
        const bool folder = entry->directory;
        const std::string path = entry->Path();
        std::erase_if(server.files, [&](const FileEntry& f) {
            // Path() joins folder and name, and a folder also takes everything IsInside reports
            // beneath it.
            return f.cid == cid && (f.Path() == path || (folder && IsInside(f, path)));
        });
    }
    return Ok();
}

// Creating "/" or "" gives 2048, an existing path 2050, and a parent folder that is missing or not
// a directory 2054.
Reply Session::FtCreateDir(std::string_view rest) {
    const Params params(rest);
    const auto cid = params.Integer("cid");
    const auto dirname = params.Value("dirname");
    if (!cid || !dirname) throw CommandError{1539};
    const std::string path = FolderOf(*dirname);
    if (path == "/") throw CommandError{2048};
    std::lock_guard lock(FWorld.mutex);
    VirtualServer& server = SelectedServer();
    if (!server.HasFileArea(*cid)) throw CommandError{768};
    if (server.FileByPath(*cid, path)) throw CommandError{2050};
    const std::string parent = ParentFolder(path);
    if (parent != "/") {
        const FileEntry* folder = server.FileByPath(*cid, parent);
        if (!folder || !folder->directory) throw CommandError{2054};
    }
    server.AddFolders(*cid, path, std::time(nullptr));
    return Ok();
}

Reply Session::FtInitDownload(std::string_view rest) {
    const Params params(rest);
    const auto clientftfid = params.Integer("clientftfid");
    const auto name = params.Value("name");
    const auto cid = params.Integer("cid");
    const auto seekpos = params.Integer("seekpos");
    if (!clientftfid || !name || !cid || !seekpos) throw CommandError{1539};
    std::lock_guard lock(FWorld.mutex);
    VirtualServer& server = SelectedServer();
    if (!server.HasFileArea(*cid)) throw CommandError{768};
    const FileEntry* file = server.FileByPath(*cid, *name);
    if (!file || file->directory) return FtStatus(*clientftfid, 2051);
    const std::uint64_t size = file->content.Size();
    if (*seekpos < 0 || static_cast<std::uint64_t>(*seekpos) > size)
        return FtStatus(*clientftfid, 2057);
    // The key holds a handle to the file's content and the seek position, for the transfer port to
    // use.
    const auto [key, serverftfid] = FWorld.transferKeys.Add(
        {false, server.id, *cid, *name, static_cast<std::uint64_t>(*seekpos), file->content, size});
    std::string line;
    AppendField(line, "clientftfid", std::to_string(*clientftfid));
    AppendField(line, "serverftfid", std::to_string(serverftfid));
    AppendField(line, "ftkey", Escape(key));
    AppendField(line, "port", std::to_string(FWorld.fileTransfer.port));
    if (FWorld.fileTransfer.ip) AppendField(line, "ip", Escape(*FWorld.fileTransfer.ip));
    AppendField(line, "size", std::to_string(size));
    return Data(line);
}

// The file appears when all its bytes have come; an upload cut short is kept aside for a resume
// (same name and size) and not listed. An empty file needs no transfer and is there at once.
Reply Session::FtInitUpload(std::string_view rest) {
    const Params params(rest);
    const auto clientftfid = params.Integer("clientftfid");
    const auto name = params.Value("name");
    const auto cid = params.Integer("cid");
    const auto size = params.Integer("size");
    const auto overwrite = params.Integer("overwrite");
    const auto resume = params.Integer("resume");
    if (!clientftfid || !name || !cid || !size) throw CommandError{1539};
    const bool overwrite_ = overwrite.value_or(0) == 1, resume_ = resume.value_or(0) == 1;
    std::lock_guard lock(FWorld.mutex);
    VirtualServer& server = SelectedServer();
    if (!server.HasFileArea(*cid)) throw CommandError{768};
    if (name->size() < 2 || name->front() != '/' || name->back() == '/')
        return FtStatus(*clientftfid, 2048);
    const std::string folder = ParentFolder(*name);
    if (folder != "/") {
        const FileEntry* parent = server.FileByPath(*cid, folder);
        if (!parent || !parent->directory) return FtStatus(*clientftfid, 2054);
    }
    if (*size < 0) return FtStatus(*clientftfid, 2057);
    if (overwrite_ && resume_) return FtStatus(*clientftfid, 2056);
    if (const FileEntry* existing = server.FileByPath(*cid, *name))
        if (existing->directory || !overwrite_) return FtStatus(*clientftfid, 2050);
    PendingTransfer transfer{true, server.id, *cid, *name, 0, FileContent(),
                             static_cast<std::uint64_t>(*size)};
    const auto partial = server.partialUploads.find({*cid, *name});
    if (partial != server.partialUploads.end()) {
        // A partial upload of 100 of 300 bytes, resumed with size=300 and resume=1, continues at
        // seekpos 100 with those bytes. A different size, or no resume, discards the partial
        // upload.
        if (resume_ && partial->second.size == transfer.size) {
            transfer.seekpos = partial->second.bytes.size();
            transfer.content = FileContent(partial->second.bytes);
        } else {
            server.partialUploads.erase(partial);
        }
    }
    // An empty file is stored at once, yet a key is still issued and returned.
    if (transfer.size == 0) server.StoreFile(*cid, *name, FileContent(), std::time(nullptr));
    const std::uint64_t seekpos = transfer.seekpos;
    const auto [key, serverftfid] = FWorld.transferKeys.Add(std::move(transfer));
    std::string line;
    AppendField(line, "clientftfid", std::to_string(*clientftfid));
    AppendField(line, "serverftfid", std::to_string(serverftfid));
    AppendField(line, "ftkey", Escape(key));
    AppendField(line, "port", std::to_string(FWorld.fileTransfer.port));
    if (FWorld.fileTransfer.ip) AppendField(line, "ip", Escape(*FWorld.fileTransfer.ip));
    AppendField(line, "seekpos", std::to_string(seekpos));
    return Data(line);
}

// Counts the snapshot, when present, plus the text.
std::uint64_t Reply::Size() const { return (snapshot ? snapshot->Size() : 0) + text.size(); }

// Sends at most limit bytes, snapshot first. With a 1000-byte snapshot, 20 bytes of text and a
// limit of 1010, the whole snapshot goes out and then the first 10 bytes of text.
void Reply::ForEachPiece(std::uint64_t limit,
                         const std::function<void(std::string_view)>& sink) const {
    if (snapshot) {
        snapshot->ForEachPiece(limit, sink);
        limit -= std::min(limit, snapshot->Size());
    }
    const std::string_view rest =
        std::string_view(text).substr(0, std::min<std::uint64_t>(limit, text.size()));
    if (!rest.empty()) sink(rest);
}

// Copies every byte, a snapshot included, into one string.
std::string Reply::Bytes() const {
    std::string bytes;
    ForEachPiece(Size(), [&](std::string_view piece) { bytes += piece; });
    return bytes;
}

}  // namespace quorvell::sim
