// quorvell-sim: a ServerQuery simulator on 127.0.0.1 for demos and end-to-end tests.
#include <unistd.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "faults.h"
#include "instance.h"
#include "listener.h"
#include "snapshot.h"
#include "ssh_front_end.h"
#include "tcp_link.h"
#include "world.h"

namespace quorvell::sim {
namespace {

// Printed whole to stdout for --help, and to stderr after the message of any UsageError, in which
// case the program exits with status 2.
constexpr const char* kUsage =
    "usage: quorvell-sim [options]\n"
    "Serves a simulated TeamSpeak 3 ServerQuery interface on 127.0.0.1 until SIGINT or SIGTERM.\n"
    "\n"
    "  --port N               port to listen on (default 10011; 0 picks a free one)\n"
    "  --port-file PATH       write the port to PATH once listening\n"
    "  --ssh-port N           serve the same instance over SSH on this port too (0 picks a\n"
    "                         free one): the SSH login is the query login, and a shell without\n"
    "                         a pty carries the plain protocol; without it, no SSH\n"
    "  --world FILE           serve the world in FILE (format: see sim/demo-world.txt)\n"
    "  --snapshot-bytes SID=N  give server SID a generated snapshot of exactly N bytes\n"
    "                         (N >= 256; the same N gives the same bytes); it is sent in large\n"
    "                         pieces and never held whole (may be given for several servers)\n"
    "  --max-connections N    exit once N connections have ended\n"
    "  --raw-logged-in        every plain connection starts logged in as the query user, as\n"
    "                         one relayed from an SSH server that checked the login does\n"
    "  --query-timeout S      close a connection that sent no command for S seconds, as a\n"
    "                         server's query_timeout does: no error line, the connection just\n"
    "                         ends (an empty line is no command); without it, never\n"
    "  --events COUNT         add COUNT copies of a text message event to the world's script,\n"
    "                         sent as fast as the client reads once it has registered for\n"
    "                         events (for benchmarks)\n"
    "  --help                 show this text\n"
    "\n"
    "SSH (each needs --ssh-port):\n"
    "  --ssh-port-file PATH   write the SSH port to PATH once listening\n"
    "  --host-key FILE        a host key: a private key file in OpenSSH or PEM form, without\n"
    "                         a passphrase, RSA, Ed25519 or ECDSA; may be given once for\n"
    "                         each kind (default: a 2048-bit RSA key made at start); each\n"
    "                         key's SHA256: fingerprint is printed on a line of its own\n"
    "  --ssh-fingerprint-file PATH  write the host keys' fingerprints to PATH, a line each\n"
    "  --ssh-known-hosts-file PATH  write the host keys' known_hosts lines for 127.0.0.1 and\n"
    "                         the SSH port to PATH, for clients that check keys that way\n"
    "  --ssh-auth METHODS     what the login offers: password, keyboard-interactive (one\n"
    "                         prompt \"Password: \") or both (default); 3 wrong passwords end\n"
    "                         the connection\n"
    "  --ssh-auth-log PATH    a line for every authentication request, never its password:\n"
    "                         \"ssh auth attempt user=NAME method=METHOD result=RESULT\" (RESULT\n"
    "                         ok, fail, or prompted for keyboard-interactive), and for every\n"
    "                         connection's end: \"ssh connection ended auth_attempts=N\"\n"
    "  --ssh-fault FAULT      a hostile SSH server: silent-auth (no authentication request is\n"
    "                         answered; an ignore message every 0.5 s), empty-kbdint\n"
    "                         (keyboard-interactive alone, rounds that ask nothing, without\n"
    "                         end), stderr-flood (once the shell runs, stderr without end and\n"
    "                         nothing served), stderr-chatter (64 KiB of stderr before every\n"
    "                         write of the protocol), zlib-only (zlib@openssh.com the only\n"
    "                         compression offered; a failed key exchange is logged with\n"
    "                         libssh's reason)\n"
    "\n"
    "Flood protection, counted per connection; a ban holds for the peer's address (every\n"
    "connection from 127.0.0.1). Off unless --flood is given; instanceinfo reports the values\n"
    "(10 commands per 3 seconds and a ban of 600 seconds by default):\n"
    "  --flood N/S            more than N commands within S seconds: the command is not run and\n"
    "                         gets error 524 \"please wait W seconds\" (W until a slot frees);\n"
    "                         every command line counts, login too; an empty line does not\n"
    "  --flood-warnings K     524 replies a connection may get within S seconds; its next\n"
    "                         command over the limit bans it (default 2; 0 bans at once)\n"
    "  --flood-ban SECONDS    how long a ban holds (default 600): the banning command and every\n"
    "                         new connection meanwhile get error 3329 \"you may retry in B\n"
    "                         seconds\" and are closed\n"
    "\n"
    "Faults (CMD is a command word; CMD#N means only its Nth occurrence, counted over all\n"
    "connections; every option may be given more than once):\n"
    "  --delay MS             wait MS milliseconds before every reply\n"
    "  --slow-read BYTES_PER_S  read what clients send at most this fast, through a small\n"
    "                         receive buffer, so that large writes trickle\n"
    "  --stall CMD[#N]        never answer CMD; keep the connection until the client goes\n"
    "  --close-mid-reply CMD[#N]  send half of CMD's reply, then close the connection\n"
    "  --close-after CMD[#N]  answer CMD, then close the connection\n"
    "  --endless-reply CMD[#N]  answer CMD with a line that never ends, as fast as the client\n"
    "                         reads, until it goes\n"
    "  --byte-by-byte         send everything one byte per write\n"
    "  --fail CMD[#N]=ID      answer CMD with the error ID (2568 names a missing permission)\n"
    "  --fail-text CMD[#N]=ID:FIELDS  answer CMD with \"error id=ID FIELDS\": FIELDS as on the\n"
    "                         wire (msg=... extra_msg=...), where \\xHH stands for the raw\n"
    "                         byte HH (ESC \\x1b, BEL \\x07, C1 \\xc2\\x9b, DEL \\x7f)\n"
    "  --event-before-data CMD[#N]   an event line (a notifytextmessage) before CMD's reply,\n"
    "                         registered for events or not\n"
    "  --event-before-error CMD[#N]  the event line between CMD's data line and its error line\n"
    "  --event-mid-reply CMD[#N]     CMD's reply in three writes 20 ms apart, the first ending\n"
    "                         inside its first line, the second inside its error line, with\n"
    "                         the event line between the data line and the error line\n"
    "\n"
    "File transfer (the files come from the world's file and folder lines; uploads are kept\n"
    "in memory while the simulator runs):\n"
    "  --ft-port N            the transfer port (0 picks a free one), announced on a line\n"
    "                         of its own after the others; without it, a free port, named\n"
    "                         only in the set-up replies\n"
    "  --ft-port-file PATH    write the transfer port to PATH once listening\n"
    "  --ft-ip TEXT           what the set-up replies carry in ip (default 0.0.0.0; an empty\n"
    "                         TEXT leaves the key out)\n"
    "  --ft-key-timeout MS    a key not used within MS milliseconds is forgotten (default 2000)\n"
    "  --ft-fault KIND[#N]    every transfer, or the Nth one with a valid key: close-mid-file\n"
    "                         (half the bytes, then the connection ends), extra-bytes (a\n"
    "                         download sends one byte more than its size), missing-bytes (a\n"
    "                         download leaves out its last byte), stall (half the bytes,\n"
    "                         then silence, the connection kept open)\n"
    "  --ft-hostile-names     every channel's root, channel 0's /icons and channel 0's\n"
    "                         avatars hold files whose names no safe server lists: \"..\",\n"
    "                         separators, control characters, CON, a:b, a trailing dot or\n"
    "                         blank, 300 bytes\n";

// A type of its own so that Main can tell a bad command line (its message, the usage text and
// status 2) from a failure while running, which it catches as std::exception and ends with status
// 1.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Filled by ParseOptions; a field whose option is not given keeps the default written here.
struct Options {
    bool help = false;
    // 0 lets the system pick a free port; Run reads the one it got back from the listener for the
    // port file and the "listening" line.
    std::uint16_t port = 10011;
    std::string portFile;
    std::string worldFile;
    long maxConnections = 0;  // 0: no limit
    bool rawLoggedIn = false;
    // Empty means no SSH front end at all; any value, 0 included, makes Run build one, and makes
    // Main generate an RSA host key when no --host-key was given.
    std::optional<std::uint16_t> sshPort;
    std::string sshPortFile;
    // Loaded by Main in the order given; a second file of a kind already loaded is refused with
    // status 2.
    std::vector<std::string> hostKeyFiles;
    std::string fingerprintFile;
    std::string knownHostsFile;
    SshSettings ssh;
    ServeSettings serve;
    std::vector<FaultRule> faults;
    // Applied by Main in order, so a later entry for the same sid replaces the snapshot of an
    // earlier one.
    std::vector<std::pair<std::int64_t, std::uint64_t>> generatedSnapshots;  // sid, size
    // 0 adds nothing to the world's script; any other count becomes one script entry with no
    // delay.
    std::uint64_t burstEvents = 0;  // --events
    // Without a value the transfer listener still runs, on port 0 (a free one), and no line
    // announces it.
    std::optional<std::uint16_t> ftPort;
    std::string ftPortFile;
    bool hostileNames = false;
};

// Parses the whole text as a decimal Int within [low, high]. "70000" for a uint16_t fails in
// from_chars, "12x" leaves characters over, "" is empty, and "-1" for an unsigned type cannot be
// parsed at all; each throws a UsageError naming the option and the range.
template <class Int>
Int NumberOption(std::string_view option, std::string_view text, Int low, Int high) {
    Int value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < low ||
        value > high)
        throw UsageError(std::string(option) + " needs a number from " + std::to_string(low) +
                         " to " + std::to_string(high) + ", got \"" + std::string(text) + "\"");
    return value;
}

// "N/S" of --flood.
void ParseFlood(std::string_view text, FloodSettings& flood) {
    // Splits at the first slash: "10/3" gives 10 commands per 3 seconds, while "10/3/4" fails
    // because "3/4" is no number.
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        throw UsageError("--flood needs N/S (N commands per S seconds), got \"" +
                         std::string(text) + "\"");
    flood.commands = NumberOption<std::int64_t>("--flood N", text.substr(0, slash), 1, 1'000'000);
    flood.seconds = NumberOption<std::int64_t>("--flood S", text.substr(slash + 1), 1, 86'400);
    // Only --flood switches the protection on; --flood-warnings and --flood-ban alone change the
    // values that instanceinfo reports but enforce nothing.
    flood.enforced = true;
}

// "SID=N" of --snapshot-bytes.
std::pair<std::int64_t, std::uint64_t> ParseGeneratedSnapshot(std::string_view text) {
    // "2=1048576" gives server 2 a generated snapshot of 1048576 bytes; the size must lie between
    // the snapshot's minimum and 2^40. Main checks afterwards that the world has a server 2.
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        throw UsageError("--snapshot-bytes needs SID=N, got \"" + std::string(text) + "\"");
    return {
        NumberOption<std::int64_t>("--snapshot-bytes SID", text.substr(0, eq), 1, 1'000'000'000),
        NumberOption<std::uint64_t>("--snapshot-bytes N", text.substr(eq + 1),
                                    SnapshotText::kMinGeneratedSize, std::uint64_t{1} << 40)};
}

// Options that mean nothing without an SSH front end.
constexpr std::string_view kSshOnlyOptions[] = {
    "--ssh-port-file", "--host-key", "--ssh-fingerprint-file", "--ssh-known-hosts-file",
    "--ssh-auth", "--ssh-auth-log", "--ssh-fault"};

// Exact, case-sensitive names; a later --ssh-auth replaces an earlier one.
SshAuth ParseSshAuth(std::string_view text) {
    if (text == "password") return SshAuth::kPassword;
    if (text == "keyboard-interactive") return SshAuth::kKeyboardInteractive;
    if (text == "both") return SshAuth::kBoth;
    throw UsageError("--ssh-auth needs password, keyboard-interactive or both, got \"" +
                     std::string(text) + "\"");
}

// Only one SSH fault is kept: a later --ssh-fault replaces the earlier one.
SshFault ParseSshFault(std::string_view text) {
    if (text == "silent-auth") return SshFault::kSilentAuth;
    if (text == "empty-kbdint") return SshFault::kEmptyKeyboardInteractive;
    if (text == "stderr-flood") return SshFault::kStderrFlood;
    if (text == "stderr-chatter") return SshFault::kStderrChatter;
    if (text == "zlib-only") return SshFault::kZlibOnly;
    throw UsageError(
        "--ssh-fault needs silent-auth, empty-kbdint, stderr-flood, stderr-chatter or zlib-only, "
        "got \"" +
        std::string(text) + "\"");
}

// Walks argv left to right from index 1. Options that set one value keep the last one given, while
// --host-key, the fault options, --snapshot-bytes and --ft-fault collect every occurrence. --help
// only sets a flag, so a bad option anywhere on the line still yields the usage error.
Options ParseOptions(int argc, char** argv) {
    Options options;
    std::string sshOption;  // the first option that needs --ssh-port
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        // Consumes the next argument whatever it looks like, so "--port --help" reports that
        // "--help" is no number; advancing i here makes the loop's ++i land on the next option.
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) throw UsageError(std::string(option) + " needs a value");
            return argv[++i];
        };
        // ParseFaultRule reports bad text as std::invalid_argument; rethrowing it as a UsageError,
        // prefixed with the option, makes Main print the usage text and exit with status 2.
        auto fault = [&](FaultKind kind) {
            try {
                options.faults.push_back(ParseFaultRule(kind, value()));
            } catch (const std::invalid_argument& e) {
                throw UsageError(std::string(option) + ": " + e.what());
            }
        };
        if (option == "--help")
            options.help = true;
        else if (option == "--port")
            options.port = NumberOption<std::uint16_t>(option, value(), 0, 65535);
        else if (option == "--port-file")
            options.portFile = value();
        else if (option == "--ssh-port")
            options.sshPort = NumberOption<std::uint16_t>(option, value(), 0, 65535);
        else if (option == "--ssh-port-file")
            options.sshPortFile = value();
        else if (option == "--host-key")
            options.hostKeyFiles.emplace_back(value());
        else if (option == "--ssh-fingerprint-file")
            options.fingerprintFile = value();
        else if (option == "--ssh-known-hosts-file")
            options.knownHostsFile = value();
        else if (option == "--ssh-auth")
            options.ssh.auth = ParseSshAuth(value());
        else if (option == "--ssh-auth-log")
            options.ssh.authLogPath = value();
        else if (option == "--ssh-fault")
            options.ssh.fault = ParseSshFault(value());
        else if (option == "--world")
            options.worldFile = value();
        else if (option == "--raw-logged-in")
            options.rawLoggedIn = true;
        else if (option == "--query-timeout")
            options.serve.queryTimeout =
                std::chrono::seconds(NumberOption<long>(option, value(), 1, 86'400));
        else if (option == "--events")
            options.burstEvents =
                NumberOption<std::uint64_t>(option, value(), 1, 1'000'000'000'000);
        else if (option == "--max-connections")
            options.maxConnections = NumberOption<long>(option, value(), 1, 1'000'000'000);
        else if (option == "--snapshot-bytes")
            options.generatedSnapshots.push_back(ParseGeneratedSnapshot(value()));
        else if (option == "--flood")
            ParseFlood(value(), options.serve.flood);
        else if (option == "--flood-warnings")
            options.serve.flood.warnings = NumberOption<std::int64_t>(option, value(), 0, 1000);
        else if (option == "--flood-ban")
            options.serve.flood.banSeconds =
                NumberOption<std::int64_t>(option, value(), 1, 31'536'000);
        else if (option == "--delay")
            options.serve.delay =
                std::chrono::milliseconds(NumberOption<long>(option, value(), 0, 3'600'000));
        else if (option == "--slow-read")
            options.serve.readBytesPerSecond =
                NumberOption<std::uint64_t>(option, value(), 1, 1'000'000'000'000);
        else if (option == "--byte-by-byte")
            options.serve.byteByByte = true;
        else if (option == "--stall")
            fault(FaultKind::kStall);
        else if (option == "--close-mid-reply")
            fault(FaultKind::kCloseMidReply);
        else if (option == "--close-after")
            fault(FaultKind::kCloseAfter);
        else if (option == "--endless-reply")
            fault(FaultKind::kEndlessReply);
        else if (option == "--fail")
            fault(FaultKind::kFail);
        else if (option == "--fail-text")
            fault(FaultKind::kFailText);
        else if (option == "--event-before-data")
            fault(FaultKind::kEventBeforeData);
        else if (option == "--event-before-error")
            fault(FaultKind::kEventBeforeError);
        else if (option == "--event-mid-reply")
            fault(FaultKind::kEventMidReply);
        else if (option == "--ft-port")
            options.ftPort = NumberOption<std::uint16_t>(option, value(), 0, 65535);
        else if (option == "--ft-port-file")
            options.ftPortFile = value();
        else if (option == "--ft-ip") {
            // An empty value is stored as no value at all, not as an empty string, which is the
            // form the set-up replies test for.
            const std::string_view ip = value();
            options.serve.fileTransferIp =
                ip.empty() ? std::nullopt : std::optional<std::string>(ip);
        } else if (option == "--ft-key-timeout")
            options.serve.transferKeyTimeout =
                std::chrono::milliseconds(NumberOption<long>(option, value(), 1, 3'600'000));
        else if (option == "--ft-fault") {
            // Same conversion as the fault lambda: a bad --ft-fault becomes a usage error that
            // names the option.
            try {
                options.serve.transferFaults.push_back(ParseTransferFault(value()));
            } catch (const std::invalid_argument& e) {
                throw UsageError(std::string(option) + ": " + e.what());
            }
        } else if (option == "--ft-hostile-names")
            options.hostileNames = true;
        else
            throw UsageError("unknown option \"" + std::string(option) + "\"");
        // Records only the first SSH-only option seen, so that the error names it. The check waits
        // until after the loop, so "--host-key k --ssh-port 0" is accepted even though the port
        // comes later.
        if (sshOption.empty() && std::find(std::begin(kSshOnlyOptions), std::end(kSshOnlyOptions),
                                           option) != std::end(kSshOnlyOptions))
            sshOption = option;
    }
    if (!sshOption.empty() && !options.sshPort) throw UsageError(sshOption + " needs --ssh-port");
    return options;
}

// One line, written under a temporary name and renamed, so a reader never sees half of it.
void WriteLineFile(const std::string& path, const std::string& line, const std::string& what) {
    // The temporary name lies in the same directory as the target and carries the process id, so
    // two simulators that write the same path do not share a temporary file, and the rename stays
    // within one file system.
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    {
        // Scoped so the stream is closed before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << line << '\n';
        // A stream that failed to open is also in a failed state, so this one check covers an
        // unwritable directory as well as a failed write.
        if (!out.flush()) throw std::runtime_error("cannot write the " + what + " " + path);
    }
    std::error_code ec;
    // The error_code form of rename, so the failure is reported with the path instead of as a
    // filesystem_error.
    std::filesystem::rename(temporary, path, ec);
    if (ec) throw std::runtime_error("cannot write the " + what + " " + path + ": " + ec.message());
}

// Serves the instance through every front end asked for until SIGINT or SIGTERM, or until
// `maxConnections` (0: no limit) have ended, counted over all front ends.
void Run(Instance& instance, const Options& options, const std::vector<HostKey>& hostKeys) {
    // The listeners, the signal wait and stop all share this io_context and run on this thread, so
    // ended, stopping and stop need no locking. io.run() returns once stop has cancelled the
    // signal wait and stopped the listeners.
    asio::io_context io;
    asio::signal_set signals(io, SIGINT, SIGTERM);
    // Counts ended connections of every front end, file transfers included.
    long ended = 0;
    bool stopping = false;
    // Declared before the listeners because connectionEnded, which they capture, calls it, while
    // its body needs the listeners; it is assigned before io.run(), the only time connectionEnded
    // can run.
    std::function<void()> stop;
    const auto connectionEnded = [&] {
        // With --max-connections 3, the third connection to end calls stop; without the option (0)
        // nothing is counted.
        if (options.maxConnections > 0 && ++ended >= options.maxConnections) stop();
    };
    // With a slow reader the receive buffer must be small, so that a client's large write
    // really waits for the simulator instead of landing in kernel memory at once.
    const int receiveBuffer = instance.Settings().readBytesPerSecond > 0 ? 4096 : 0;

    // A reply goes out in several writes (a snapshot's pieces, its data line, the error line):
    // each at once, as a server's whole reply would, not held back until the client
    // acknowledges the one before (which a client's delayed acknowledgement makes 40 ms).
    Listener raw(
        io, options.port, {receiveBuffer, true},
        [&](asio::ip::tcp::socket& socket, const std::string& peer) {
            // The link wraps this connection's socket for the length of one Serve call.
            TcpLink link(socket);
            // With --raw-logged-in the session starts as Entry::kAuthenticated, so no login
            // command is needed; otherwise it starts as a plain connection.
            instance.Serve(link, peer, options.rawLoggedIn ? Entry::kAuthenticated : Entry::kPlain);
        },
        connectionEnded);
    // Transfers carry large pieces; no reason to wait for more before a small last one goes.
    Listener fileTransfer(
        io, options.ftPort.value_or(0), {receiveBuffer, true},
        [&](asio::ip::tcp::socket& socket, const std::string&) {
            // The peer address is not used for transfers.
            TcpLink link(socket);
            instance.ServeFileTransfer(link);
        },
        connectionEnded);
    // Sessions put this port into their set-up replies; when --ft-port is absent or 0, this is the
    // port the system picked.
    instance.SetFileTransferPort(fileTransfer.Port());
    // Optional, so that both exist only with --ssh-port. Declared in this order so that
    // sshListener is destroyed before the front end its Serve callback uses.
    std::optional<SshFrontEnd> ssh;
    std::optional<Listener> sshListener;
    if (options.sshPort) {
        // Built before its listener, whose callback dereferences ssh on each connection's thread.
        ssh.emplace(instance, hostKeys, options.ssh);
        // Every reply goes out at once: an SSH packet is no reason to wait for the next.
        sshListener.emplace(
            io, *options.sshPort, Listener::Options{receiveBuffer, true},
            [&](asio::ip::tcp::socket& socket, const std::string& peer) {
                ssh->Serve(socket, peer);
            },
            connectionEnded);
    }
    // Both a signal and the connection limit can call stop, so the flag makes a second call do
    // nothing. The instance is stopped first, then each listener shuts down the sockets of its
    // connections, which wakes threads blocked on them.
    stop = [&] {
        if (stopping) return;
        stopping = true;
        instance.Stop();
        raw.Stop();
        fileTransfer.Stop();
        if (sshListener) sshListener->Stop();
        asio::error_code ec;
        // Cancelling ends the pending async_wait with an error, which its handler ignores; a wait
        // still pending would keep io.run() from returning.
        signals.cancel(ec);
    };
    signals.async_wait([&](const asio::error_code& ec, int) {
        // Only a signal actually received stops the simulator; the cancellation from stop itself
        // reports an error code and is skipped.
        if (!ec) stop();
    });

    // Written only after every listener exists, since each constructor throws when it cannot
    // listen, so a process that waits for a port file can connect at once.
    if (!options.portFile.empty())
        WriteLineFile(options.portFile, std::to_string(raw.Port()), "port file");
    if (!options.ftPortFile.empty())
        WriteLineFile(options.ftPortFile, std::to_string(fileTransfer.Port()), "transfer port file");
    if (sshListener && !options.sshPortFile.empty())
        WriteLineFile(options.sshPortFile, std::to_string(sshListener->Port()), "SSH port file");
    std::string kinds, fingerprints, knownHosts;
    for (const HostKey& key : hostKeys) {
        const auto add = [](std::string& to, const std::string& what, const char* between) {
            if (!to.empty()) to += between;
            to += what;
        };
        add(kinds, key.Kind(), " and ");
        add(fingerprints, key.Fingerprint(), "\n");
        if (sshListener)
            add(knownHosts,
                "[127.0.0.1]:" + std::to_string(sshListener->Port()) + " " + key.PublicKey(), "\n");
    }
    if (sshListener && !options.fingerprintFile.empty())
        WriteLineFile(options.fingerprintFile, fingerprints, "fingerprint file");
    if (sshListener && !options.knownHostsFile.empty())
        WriteLineFile(options.knownHostsFile, knownHosts, "known_hosts file");
    // The lines are flushed at once so that a parent reading stdout through a pipe sees them
    // before the simulator blocks in io.run().
    std::cout << "quorvell-sim listening on 127.0.0.1:" << raw.Port() << "\n";
    if (sshListener)
        std::cout << "quorvell-sim listening for SSH on 127.0.0.1:" << sshListener->Port()
                  << " with the " << kinds << " host key" << (hostKeys.size() > 1 ? "s" : "")
                  << "\n"
                  << fingerprints << "\n";
    // The transfer port gets its own line only when --ft-port was given.
    if (options.ftPort)
        std::cout << "quorvell-sim file transfer on 127.0.0.1:" << fileTransfer.Port() << "\n";
    std::cout.flush();

    // Blocks until stop has run; connections meanwhile run on their own threads.
    io.run();
    // Stop() has shut every socket down, so the remaining threads end promptly.
    raw.Join();
    // Joined only after io.run() returns, because each connection's `ended` callback needs the
    // io_context's thread.
    fileTransfer.Join();
    if (sshListener) sshListener->Join();
}

// Exits with 0 after --help or a normal end, 2 for a bad command line, world or host key, and 1
// for any other exception while starting or serving.
int Main(int argc, char** argv) {
    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "quorvell-sim: " << e.what() << "\n" << kUsage;
        return 2;
    }
    // Checked only after the whole command line has parsed.
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }
    World world;
    try {
        // The world comes first, so that --snapshot-bytes, --events and --ft-hostile-names change
        // the world that is served, whether the default or one loaded from a file.
        world = options.worldFile.empty() ? DefaultWorld() : LoadWorldFile(options.worldFile);
        for (const auto& [sid, size] : options.generatedSnapshots) {
            VirtualServer* server = world.ServerById(sid);
            // A server id that is not in the world is a world error, with status 2.
            if (!server)
                throw WorldError("--snapshot-bytes: the world has no server " +
                                 std::to_string(sid));
            server->snapshot = SnapshotText::Generated(size);
        }
        // One script entry: no delay, burstEvents copies of the sample event.
        if (options.burstEvents > 0)
            world.script.push_back(
                {std::chrono::milliseconds(0), options.burstEvents, std::string(kSampleEvent)});
        if (options.hostileNames) AddHostileFiles(world);
    } catch (const WorldError& e) {
        std::cerr << "quorvell-sim: " << e.what() << "\n";
        return 2;
    }
    std::vector<HostKey> hostKeys;
    for (const std::string& file : options.hostKeyFiles) {
        try {
            HostKey key = HostKey::Load(file);
            // At most one key of each kind; a second one is refused before it is added.
            for (const HostKey& before : hostKeys)
                if (before.Kind() == key.Kind())
                    throw HostKeyError(file + ": a second " + key.Kind() + " key");
            hostKeys.push_back(std::move(key));
        } catch (const HostKeyError& e) {
            std::cerr << "quorvell-sim: --host-key " << e.what() << "\n";
            return 2;
        }
    }
    // A peer that has gone must not kill the simulator while it writes a reply.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        // Generating the key lies inside the try block, so a failure is reported and ends with
        // status 1.
        if (options.sshPort && hostKeys.empty()) hostKeys.push_back(HostKey::Generate());
        // The world and the fault rules are moved into the instance; Run uses only the remaining
        // fields of options.
        Instance instance(std::move(world), std::move(options.faults), options.serve);
        Run(instance, options, hostKeys);
    } catch (const std::exception& e) {
        std::cerr << "quorvell-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace quorvell::sim

int main(int argc, char** argv) { return quorvell::sim::Main(argc, argv); }
