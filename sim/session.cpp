#include "session.h"

#include <algorithm>
#include <array>
#include <asio/write.hpp>
#include <charconv>
#include <map>
#include <vector>

#include "codec.h"

namespace quorvell::sim {
namespace {

constexpr std::string_view kOk = "error id=0 msg=ok\n\r";
constexpr std::string_view kVersionLine = "version=3.13.7 build=1655727713 platform=Linux";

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
    std::int64_t id;
};

Session::Reply Ok() { return {std::string(kOk)}; }

Session::Reply Data(std::string_view line) {
    std::string bytes(line);
    bytes += "\n\r";
    bytes += kOk;
    return {std::move(bytes)};
}

// "key=escaped value" pairs, "-option" flags and bare words of one command line.
class Params {
public:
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
            if (!IsValidKey(key)) throw CommandError{1538};
            FValues.emplace(std::string(key), Unescape(token.substr(eq + 1)));
        }
    }

    std::optional<std::string> Value(std::string_view key) const {
        const auto found = FValues.find(key);
        if (found == FValues.end()) return std::nullopt;
        return found->second;
    }

    std::optional<std::int64_t> Integer(std::string_view key) const {
        const auto value = Value(key);
        if (!value) return std::nullopt;
        return IntegerOf(*value);
    }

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

struct Session::CommandInfo {
    std::string_view word;
    bool needsLogin;
    std::int64_t permid;  // the permission the command needs, named when it is missing
    Reply (Session::*handler)(std::string_view rest);
};

const Session::CommandInfo* Session::Find(std::string_view word) {
    static constexpr CommandInfo kCommands[] = {
        {"login", false, 24, &Session::Login},
        {"logout", true, 24, &Session::Logout},
        {"quit", false, 24, &Session::Quit},
        {"version", false, 2, &Session::Version},
        {"whoami", false, 26, &Session::WhoAmI},
        {"use", true, 25, &Session::Use},
        {"serverlist", true, 4, &Session::ServerList},
        {"serveridgetbyport", true, 4, &Session::ServerIdGetByPort},
        {"serversnapshotcreate", true, 28, &Session::ServerSnapshotCreate},
        {"serversnapshotdeploy", true, 29, &Session::ServerSnapshotDeploy},
        {"permget", true, 6, &Session::PermGet},
    };
    for (const auto& info : kCommands)
        if (info.word == word) return &info;
    return nullptr;
}

std::string Session::ErrorLine(std::int64_t id, std::optional<std::int64_t> failedPermid) {
    std::string line = "error id=" + std::to_string(id) + " msg=" + Escape(MessageOf(id));
    if (failedPermid) line += " failed_permid=" + std::to_string(*failedPermid);
    return line + "\n\r";
}

Session::Reply Session::Handle(std::string_view line) {
    const std::size_t blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    // Everything after the first blank, untouched: a snapshot to deploy is taken as it stands.
    const std::string_view rest = blank == std::string_view::npos ? "" : line.substr(blank + 1);

    const CommandInfo* info = Find(word);
    std::optional<std::int64_t> deniedPermid;
    {
        std::lock_guard lock(FWorld.mutex);
        if (const auto d = FWorld.world.denied.find(word); d != FWorld.world.denied.end())
            deniedPermid = d->second;
    }
    // A denied command is one the server knows, even when the simulator does not serve it.
    if (!info && !deniedPermid) return {ErrorLine(256)};
    if (!FLoggedIn && (!info || info->needsLogin)) return {ErrorLine(518)};
    if (deniedPermid) return {ErrorLine(2568, deniedPermid)};
    try {
        return (this->*info->handler)(rest);
    } catch (const CommandError& e) {
        return {ErrorLine(e.id)};
    }
}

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

Session::Reply Session::Login(std::string_view rest) {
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

Session::Reply Session::Logout(std::string_view) {
    FLoggedIn = false;
    FSelected = 0;
    return Ok();
}

Session::Reply Session::Quit(std::string_view) { return {std::string(kOk), true}; }

Session::Reply Session::Version(std::string_view) { return Data(kVersionLine); }

Session::Reply Session::WhoAmI(std::string_view) {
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

Session::Reply Session::Use(std::string_view rest) {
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
    return Ok();
}

Session::Reply Session::ServerList(std::string_view rest) {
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

Session::Reply Session::ServerIdGetByPort(std::string_view rest) {
    const auto port = Params(rest).Integer("virtualserver_port");
    if (!port) throw CommandError{1539};
    std::lock_guard lock(FWorld.mutex);
    const VirtualServer* server = FWorld.world.ServerByPort(*port);
    if (!server) throw CommandError{1281};
    return Data("server_id=" + std::to_string(server->id));
}

Session::Reply Session::ServerSnapshotCreate(std::string_view) {
    std::lock_guard lock(FWorld.mutex);
    const VirtualServer* server = FWorld.world.ServerById(FSelected);
    if (!server) throw CommandError{1024};
    return Data(server->snapshot);
}

Session::Reply Session::ServerSnapshotDeploy(std::string_view rest) {
    std::lock_guard lock(FWorld.mutex);
    VirtualServer* server = FWorld.world.ServerById(FSelected);
    if (!server) throw CommandError{1024};
    server->snapshot = rest;
    return Ok();
}

Session::Reply Session::PermGet(std::string_view rest) {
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

void StopSignal::Stop() {
    {
        std::lock_guard lock(FMutex);
        FStopped = true;
    }
    FChanged.notify_all();
}

bool StopSignal::WaitFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(FMutex);
    return !FChanged.wait_for(lock, duration, [this] { return FStopped; });
}

namespace {

// Reads command lines off one socket. A command ends in LF; the CR that our client sends after
// the LF, or that a terminal sends before it, is dropped.
class LineReader {
public:
    explicit LineReader(asio::ip::tcp::socket& socket) : FSocket(socket) {}

    // False when the peer has gone.
    bool Next(std::string& line) {
        std::size_t lf;
        while ((lf = FBuffer.find('\n', FScanned)) == std::string::npos) {
            FScanned = FBuffer.size();
            if (!ReadMore()) return false;
        }
        std::string_view text(FBuffer.data(), lf);
        if (!text.empty() && text.front() == '\r') text.remove_prefix(1);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        line.assign(text);
        FBuffer.erase(0, lf + 1);
        FScanned = 0;
        return true;
    }

    // Reads and drops whatever comes until the peer goes.
    void Drain() {
        while (ReadMore()) FBuffer.clear();
    }

private:
    bool ReadMore() {
        std::array<char, 64 * 1024> chunk;
        asio::error_code ec;
        const std::size_t n = FSocket.read_some(asio::buffer(chunk), ec);
        if (ec) return false;
        FBuffer.append(chunk.data(), n);
        return true;
    }

    asio::ip::tcp::socket& FSocket;
    std::string FBuffer;
    std::size_t FScanned = 0;
};

void Send(asio::ip::tcp::socket& socket, std::string_view bytes, bool byteByByte) {
    if (!byteByByte) {
        asio::write(socket, asio::buffer(bytes.data(), bytes.size()));
        return;
    }
    for (const char& c : bytes) asio::write(socket, asio::buffer(&c, 1));
}

}  // namespace

void ServeConnection(asio::ip::tcp::socket& socket, Session& session, Faults& faults,
                     const ConnectionSettings& settings, StopSignal& stop) noexcept {
    LineReader reader(socket);
    // Ends the connection from our side; the peer sees the end of the stream at once, and
    // reading on until it goes keeps its unread bytes from turning our close into a reset.
    auto close = [&] {
        asio::error_code ec;
        socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
        reader.Drain();
    };
    try {
        if (settings.byteByByte) socket.set_option(asio::ip::tcp::no_delay(true));
        Send(socket, kGreeting, settings.byteByByte);
        std::string line;
        while (reader.Next(line)) {
            if (line.find_first_not_of(' ') == std::string::npos) continue;  // keep-alive
            const std::string word = line.substr(0, line.find(' '));
            const FaultAction fault = faults.Next(word);
            if (fault.stall) return reader.Drain();
            const Session::Reply reply =
                fault.failWith ? Session::Reply{session.FaultReply(word, *fault.failWith)}
                               : session.Handle(line);
            if (settings.delay.count() > 0 && !stop.WaitFor(settings.delay)) return;
            if (fault.closeMidReply) {
                Send(socket, std::string_view(reply.bytes).substr(0, reply.bytes.size() / 2),
                     settings.byteByByte);
                return close();
            }
            Send(socket, reply.bytes, settings.byteByByte);
            if (reply.close || fault.closeAfter) return close();
        }
    } catch (const std::exception&) {
        // The peer went away while we wrote; nothing is left to serve.
    }
}

}  // namespace quorvell::sim
