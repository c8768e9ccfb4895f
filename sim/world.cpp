/*
 * Turns a world text into a World. Parser walks the text line by line, dispatches each line on its
 * first word, checks it against what earlier lines built, and throws WorldError naming the source
 * and line at the first problem. Order therefore matters: a snapshot, channel, file or folder line
 * must follow the server line it names, and a file line must follow its channel's line (channel 0
 * aside). The lookups scan vectors linearly and return pointers into them, which stay valid only
 * until that vector next grows. Storing a file also makes real each folder its path implies, by
 * adding an entry for every missing ancestor.
 */
#include "world.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "codec.h"

namespace quorvell::sim {

// Read up to its first NUL when DefaultWorld passes it as a string_view.
extern const char kDemoWorldText[];  // sim/demo-world.txt, generated into the build

namespace {

// Splits at single spaces only and drops the empty words that runs of spaces make; tabs stay
// inside words. "a  b " gives "a" and "b". find returns npos for the last word, which min clamps
// to the size.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// Accepts a leading "+", which from_chars alone rejects, and requires the whole text to be a
// number. "+12" gives 12, "-5" gives -5, while "12x", "", "+" and values beyond int64 give
// nothing.
std::optional<std::int64_t> IntegerOf(std::string_view text) {
    std::int64_t value = 0;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

bool IsKnownServerKey(std::string_view key) {
    return std::find(std::begin(kServerListKeys), std::end(kServerListKeys), key) !=
           std::end(kServerListKeys);
}

// Reads one world text line by line; every error names the source and the line.
class Parser {
public:
    explicit Parser(const std::string& source) : FSource(source) {}

    World Parse(std::string_view text) {
        // The loop runs while at <= size, so a text ending in "\n" still yields a last, empty
        // line. Every line counts toward FLine, so a message's number is the text's own line
        // number.
        for (std::size_t at = 0; at <= text.size();) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            std::string_view line = text.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // CR LF files
            ++FLine;
            ParseLine(line);
            at = end + 1;
        }
        // A missing login shows only at the end, so this message has no line number.
        if (!FHaveLogin) throw WorldError(FSource + ": no \"login\" line");
        return std::move(FWorld);
    }

private:
    [[noreturn]] void Fail(const std::string& what) const {
        throw WorldError(FSource + ":" + std::to_string(FLine) + ": " + what);
    }

    std::int64_t Integer(std::string_view text, std::string_view what) const {
        const auto value = IntegerOf(text);
        if (!value) Fail(std::string(what) + " is not a number: \"" + std::string(text) + "\"");
        return *value;
    }

    void ParseLine(std::string_view line) {
        // Leading blanks are cut here, so the handlers that search `line` for its first blank find
        // the one after the directive.
        line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
        const auto words = Words(line);
        // Words never yields an empty word, so front() is safe. Any line whose first word begins
        // with "#" is a comment, "#x" included.
        if (words.empty() || words.front().front() == '#') return;
        const std::string_view directive = words.front();
        if (directive == "login") return ParseLogin(words);
        if (directive == "server") return ParseServer(words);
        // Snapshot and event lines also get the raw line, since their text keeps its inner
        // spacing.
        if (directive == "snapshot") return ParseSnapshot(line, words.size());
        if (directive == "perm") return ParsePermission(words);
        if (directive == "deny") return ParseDeny(words);
        if (directive == "event") return ParseEvent(line, words, false);
        if (directive == "events") return ParseEvent(line, words, true);
        if (directive == "channel") return ParseChannel(words);
        if (directive == "file") return ParseFile(words, false);
        if (directive == "folder") return ParseFile(words, true);
        Fail("unknown line kind \"" + std::string(directive) +
             "\" (expected login, server, snapshot, perm, deny, event, events, channel, file "
             "or folder)");
    }

    void ParseLogin(const std::vector<std::string_view>& words) {
        if (FHaveLogin) Fail("a second \"login\" line");
        if (words.size() != 3) Fail("expected: login NAME PASSWORD");
        FWorld.loginName = Unescape(words[1]);
        FWorld.loginPassword = Unescape(words[2]);
        FHaveLogin = true;
    }

    // Each word is KEY=VALUE. A word without "=" gives its key an empty value, which a numeric key
    // then fails in the number check below.
    void ParseServer(const std::vector<std::string_view>& words) {
        VirtualServer server;
        for (std::size_t i = 1; i < words.size(); ++i) {
            const std::size_t eq = words[i].find('=');
            const std::string_view key = words[i].substr(0, eq);
            const std::string_view value =
                eq == std::string_view::npos ? "" : words[i].substr(eq + 1);
            if (!IsKnownServerKey(key)) Fail("unknown server key \"" + std::string(key) + "\"");
            if (!server.columns.emplace(std::string(key), std::string(value)).second)
                Fail("server key \"" + std::string(key) + "\" given twice");
        }
        for (std::string_view key :
             {"virtualserver_id", "virtualserver_port", "virtualserver_status"})
            if (!server.columns.contains(key)) Fail("server line without " + std::string(key));
        // Every column except the four text ones must be an integer, though only id and port are
        // stored as numbers.
        for (const auto& [key, value] : server.columns)
            if (key != "virtualserver_status" && key != "virtualserver_name" &&
                key != "virtualserver_machine_id" && key != "virtualserver_unique_identifier")
                Integer(value, key);
        server.id = Integer(server.columns.find("virtualserver_id")->second, "virtualserver_id");
        server.port =
            Integer(server.columns.find("virtualserver_port")->second, "virtualserver_port");
        server.status = Unescape(server.columns.find("virtualserver_status")->second);
        if (const auto m = server.columns.find("virtualserver_machine_id");
            m != server.columns.end())
            server.machineId = Unescape(m->second);
        if (server.id < 1) Fail("virtualserver_id must be 1 or more");
        if (server.port < 1 || server.port > 65535) Fail("virtualserver_port must be 1 to 65535");
        // Clashes are checked against servers already added, so the earlier of two lines stands
        // and the later one fails.
        if (FWorld.ServerById(server.id))
            Fail("virtualserver_id " + std::to_string(server.id) + " given twice");
        if (FWorld.ServerByPort(server.port))
            Fail("virtualserver_port " + std::to_string(server.port) + " given twice");
        FWorld.servers.push_back(std::move(server));
    }

    // "snapshot SID TEXT": TEXT is everything after the blank that follows SID, kept as it is.
    void ParseSnapshot(std::string_view line, std::size_t wordCount) {
        if (wordCount < 2) Fail("expected: snapshot SID TEXT");
        // wordCount >= 2 guarantees a blank after the directive, so find cannot return npos here.
        // "snapshot 1  a b" gives SID 1 and TEXT " a b"; "snapshot 1" fails below.
        std::string_view rest = line.substr(line.find(' '));
        rest.remove_prefix(rest.find_first_not_of(' '));
        const std::size_t blank = rest.find(' ');
        if (blank == std::string_view::npos) Fail("expected: snapshot SID TEXT");
        const std::int64_t sid = Integer(rest.substr(0, blank), "the server id");
        VirtualServer* server = FWorld.ServerById(sid);
        if (!server)
            Fail("snapshot for server " + std::to_string(sid) + ", which no server line gives");
        // FSnapshotOf records the servers that already have a snapshot, because SnapshotText alone
        // cannot show whether one was set.
        if (!FSnapshotOf.insert(sid).second)
            Fail("a second snapshot for server " + std::to_string(sid));
        server->snapshot = SnapshotText(std::string(rest.substr(blank + 1)));
    }

    void ParsePermission(const std::vector<std::string_view>& words) {
        if (words.size() != 4) Fail("expected: perm PERMID NAME VALUE");
        // The id and the name must each be new; the value may be any integer.
        Permission permission{Integer(words[1], "the permission id"), std::string(words[2]),
                              Integer(words[3], "the permission value")};
        if (!IsValidKey(permission.name)) Fail("bad permission name \"" + permission.name + "\"");
        if (FWorld.PermissionById(permission.id) || FWorld.PermissionByName(permission.name))
            Fail("permission \"" + permission.name + "\" given twice");
        FWorld.permissions.push_back(std::move(permission));
    }

    void ParseDeny(const std::vector<std::string_view>& words) {
        if (words.size() != 3) Fail("expected: deny COMMAND PERMID");
        // Maps a command word to the permission id its failure reports. The id is not checked
        // against perm lines.
        if (!FWorld.denied.emplace(std::string(words[1]), Integer(words[2], "the permission id"))
                 .second)
            Fail("command \"" + std::string(words[1]) + "\" denied twice");
    }

    // "event AFTER_MS LINE" and "events COUNT AFTER_MS LINE": LINE is everything after the
    // blank that follows AFTER_MS, as it goes on the wire.
    void ParseEvent(std::string_view line, const std::vector<std::string_view>& words, bool many) {
        // numbers counts the integers before the event name: 1 for event, 2 for events. So
        // words[numbers] is AFTER_MS and words[numbers + 1] is the name, and the name alone
        // satisfies the size check.
        const std::size_t numbers = many ? 2 : 1;
        if (words.size() < numbers + 2)
            Fail(many ? "expected: events COUNT AFTER_MS notifyNAME KEY=VALUE ..."
                      : "expected: event AFTER_MS notifyNAME KEY=VALUE ...");
        ScriptedEvent event;
        if (many) {
            const std::int64_t count = Integer(words[1], "the count");
            if (count < 1 || count > 1'000'000'000'000) Fail("the count must be 1 to 10^12");
            event.count = static_cast<std::uint64_t>(count);
        }
        const std::int64_t after = Integer(words[numbers], "AFTER_MS");
        if (after < 0 || after > 86'400'000) Fail("AFTER_MS must be 0 to 86400000 (a day)");
        event.after = std::chrono::milliseconds(after);
        const std::string_view name = words[numbers + 1];
        // The size check rejects a bare "notify", and the letters check rejects capitals, so
        // "notifyTextMessage" fails.
        if (!name.starts_with("notify") || name.size() == 6 ||
            name.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string_view::npos)
            Fail("an event line begins with notify and the event's name in small letters, got \"" +
                 std::string(name) + "\"");
        // The words keep their places in `line`, so the event line is the text from its name on.
        event.line = std::string(line.substr(static_cast<std::size_t>(name.data() - line.data())));
        while (event.line.ends_with(' ')) event.line.pop_back();
        if (event.line.find_first_of("\r\t") != std::string::npos)
            Fail("an event line holds no raw CR or tab: write them escaped (\\r, \\t)");
        // The stored line carries its own terminator, "\n\r" in that order.
        event.line += "\n\r";
        FWorld.script.push_back(std::move(event));
    }

    // Resolves SID for channel and file lines, failing when no earlier server line gave it.
    VirtualServer& Server(std::string_view sidText) {
        const std::int64_t sid = Integer(sidText, "the server id");
        VirtualServer* server = FWorld.ServerById(sid);
        if (!server) Fail("server " + std::to_string(sid) + ", which no server line gives");
        return *server;
    }

    // "channel SID CID NAME"
    void ParseChannel(const std::vector<std::string_view>& words) {
        if (words.size() != 4) Fail("expected: channel SID CID NAME");
        VirtualServer& server = Server(words[1]);
        const std::int64_t cid = Integer(words[2], "the channel id");
        if (cid < 1) Fail("a channel id must be 1 or more");
        if (server.ChannelById(cid)) Fail("channel " + std::to_string(cid) + " given twice");
        server.channels.push_back({cid, Unescape(words[3])});
        // nextChannelId stays above every listed id: channels 3 then 1 leave it at 4.
        server.nextChannelId = std::max(server.nextChannelId, cid + 1);
    }

    // "file SID CID PATH CONTENT" and "folder SID CID PATH". PATH is split at each plain "/"
    // before it is unescaped, so "\/" puts a slash into a name.
    void ParseFile(const std::vector<std::string_view>& words, bool directory) {
        // CONTENT is a single word, because the line is split at blanks.
        if (words.size() != (directory ? 4u : 5u))
            Fail(directory ? "expected: folder SID CID PATH" : "expected: file SID CID PATH CONTENT");
        VirtualServer& server = Server(words[1]);
        const std::int64_t cid = Integer(words[2], "the channel id");
        if (!server.HasFileArea(cid))
            Fail("channel " + std::to_string(cid) + ", which no channel line gives");
        const std::string_view path = words[3];
        if (path.size() < 2 || path.front() != '/')
            Fail("a path begins with \"/\" and names a file: \"" + std::string(path) + "\"");
        // The names between plain slashes; a backslash takes the byte after it along.
        std::vector<std::string_view> names;
        std::size_t begin = 1;
        // "/a/b" gives "a" and "b"; "/a\/b" gives the single name "a\/b", which Unescape later
        // turns into a name holding a slash.
        for (std::size_t i = 1; i <= path.size(); ++i) {
            if (i < path.size() && path[i] == '\\') {
                ++i;
                continue;
            }
            if (i < path.size() && path[i] != '/') continue;
            // An empty name mid-path, as in "/a//b", fails here. One at the very end, as in "/a/",
            // is pushed and caught below.
            if (i == begin && i < path.size())
                Fail("an empty name in the path \"" + std::string(path) + "\"");
            names.push_back(path.substr(begin, i - begin));
            begin = i + 1;
        }
        if (names.back().empty())
            Fail("a path ends in a name, not \"/\": \"" + std::string(path) + "\"");
        // Joins all names but the last, unescaped, into the folder; a file at the root gets "/".
        std::string folder;
        for (std::size_t n = 0; n + 1 < names.size(); ++n) {
            folder += '/';
            folder += Unescape(names[n]);
        }
        FileEntry entry;
        entry.cid = cid;
        entry.folder = folder.empty() ? "/" : folder;
        entry.name = Unescape(names.back());
        entry.directory = directory;
        entry.datetime = kWorldTime + FLine;
        // Folders that earlier file lines created count too, so "folder 1 0 /a" after "file 1 0
        // /a/b x" fails here.
        if (const std::string full = entry.Path(); server.FileByPath(cid, full))
            Fail(std::string(1, '"').append(full).append("\" given twice in channel ") +
                 std::to_string(cid));
        if (!directory) entry.content = Content(words[4]);
        // Missing parent folders get this entry's time; folders that exist keep theirs.
        server.AddFolders(cid, entry.folder, entry.datetime);
        server.files.push_back(std::move(entry));
    }

    // "@SIZE" for generated bytes, else the bytes themselves, escaped.
    FileContent Content(std::string_view text) const {
        // text is never empty, since Words yields no empty words. "@1024" asks for 1024 generated
        // bytes.
        if (text.front() != '@') return FileContent(Unescape(text));
        const std::int64_t size = Integer(text.substr(1), "the size after \"@\"");
        if (size < 0 || size > (std::int64_t{1} << 40)) Fail("a size from 0 to 2^40");
        return FileContent::Generated(static_cast<std::uint64_t>(size));
    }

    // The files of the world carry this time (and their line number in seconds).
    static constexpr std::int64_t kWorldTime = 1765800000;

    const std::string& FSource;
    int FLine = 0;
    bool FHaveLogin = false;
    std::set<std::int64_t> FSnapshotOf;
    World FWorld;
};

}  // namespace

// Linear scan. The pointer is into `servers` and stays valid only until that vector grows.
VirtualServer* World::ServerById(std::int64_t id) {
    for (auto& s : servers)
        if (s.id == id) return &s;
    return nullptr;
}

VirtualServer* World::ServerByPort(std::int64_t port) {
    for (auto& s : servers)
        if (s.port == port) return &s;
    return nullptr;
}

const Channel* VirtualServer::ChannelById(std::int64_t cid) const {
    for (const auto& c : channels)
        if (c.id == cid) return &c;
    return nullptr;
}

// Matches the channel and the full path, comparing Path() for every entry of the server.
FileEntry* VirtualServer::FileByPath(std::int64_t cid, std::string_view path) {
    for (auto& f : files)
        if (f.cid == cid && f.Path() == path) return &f;
    return nullptr;
}

void VirtualServer::AddFolders(std::int64_t cid, std::string_view folder, std::int64_t datetime) {
    if (folder.size() <= 1) return;
    // Each parent is added before the folder itself, so a folder's entry always follows its
    // parent's in files. The existence check comes after the recursion, so an existing folder
    // still has its ancestors checked.
    AddFolders(cid, ParentFolder(folder), datetime);
    if (FileByPath(cid, folder)) return;
    FileEntry entry;
    entry.cid = cid;
    entry.folder = ParentFolder(folder);
    entry.name = std::string(folder.substr(folder.rfind('/') + 1));
    entry.directory = true;
    entry.datetime = datetime;
    files.push_back(std::move(entry));
}

void VirtualServer::StoreFile(std::int64_t cid, const std::string& path, FileContent content,
                              std::int64_t datetime) {
    // A finished upload first drops any partial state for the same path. An existing entry is then
    // updated in place and keeps its position in files.
    partialUploads.erase({cid, path});
    if (FileEntry* existing = FileByPath(cid, path)) {
        existing->content = std::move(content);
        existing->datetime = datetime;
        return;
    }
    FileEntry entry;
    entry.cid = cid;
    entry.folder = ParentFolder(path);
    entry.name = path.substr(path.rfind('/') + 1);
    entry.content = std::move(content);
    entry.datetime = datetime;
    AddFolders(cid, entry.folder, datetime);
    files.push_back(std::move(entry));
}

void AddHostileFiles(World& world) {
    for (VirtualServer& server : world.servers) {
        // cids starts with 0, so channel 0 gets each name at its root too, beside the avatar_ and
        // /icons copies.
        std::vector<std::int64_t> cids{0};
        for (const Channel& c : server.channels) cids.push_back(c.id);
        for (const std::string& name : HostileFileNames()) {
            for (const std::int64_t cid : cids)
                server.files.push_back({cid, "/", name, false, FileContent("hostile: " + name), 1765800000});
            server.files.push_back(
                {0, "/", "avatar_" + name, false, FileContent("hostile avatar: " + name), 1765800000});
            // Runs once per name but adds "/icons" only once, since AddFolders skips a folder that
            // exists.
            server.AddFolders(0, "/icons", 1765800000);
            server.files.push_back(
                {0, "/icons", name, false, FileContent("hostile icon: " + name), 1765800000});
        }
    }
}

const Permission* World::PermissionById(std::int64_t id) const {
    for (const auto& p : permissions)
        if (p.id == id) return &p;
    return nullptr;
}

const Permission* World::PermissionByName(std::string_view name) const {
    for (const auto& p : permissions)
        if (p.name == name) return &p;
    return nullptr;
}

World ParseWorld(std::string_view text, const std::string& source) {
    // A fresh Parser for each call. It holds a reference to `source`, which lives until the parse
    // returns.
    return Parser(source).Parse(text);
}

World LoadWorldFile(const std::string& path) {
    std::error_code ec;
    std::ifstream in(path, std::ios::binary);
    // is_directory refuses a directory, which the open alone may not. Binary mode keeps CR bytes
    // for the parser to strip.
    if (!in || std::filesystem::is_directory(path, ec)) throw WorldError(path + ": cannot be read");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // bad() catches a read that failed partway; reaching the end of the file is not an error.
    if (in.bad()) throw WorldError(path + ": cannot be read");
    return ParseWorld(text, path);
}

// Parses again on every call, so each caller gets a World of its own.
World DefaultWorld() { return ParseWorld(kDemoWorldText, "built-in world"); }

}  // namespace quorvell::sim
