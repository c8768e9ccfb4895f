#include "ssh_transport.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "errors.h"
#include "known_hosts.h"
#include "socket.h"

namespace quorvell {
namespace {

using Clock = std::chrono::steady_clock;

// AES-GCM runs on the processor's AES instructions and is the quickest for a large snapshot;
// ChaCha20-Poly1305 stays for servers without AES-GCM.
constexpr const char* kCiphers =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,aes128-ctr,"
    "aes256-ctr";
// libssh would order the host key algorithms by the known_hosts files it reads; it gets an empty
// one, so that no file of the machine changes what the client asks for: the order is ours. Its
// SSH folder is the same nothing: libssh would look up the local user's home for it, which a
// user id without a passwd entry has not, and the client reads no file from there (no keys, no
// configuration).
#ifdef _WIN32
constexpr const char* kNoFile = "NUL";
#else
constexpr const char* kNoFile = "/dev/null";
#endif
// libssh looks the local user up unless it is told a user. Every authentication request names
// the query user itself, so this name is never sent.
constexpr const char* kNoLocalUser = "quorvell";
// Compression would only cost time on snapshots that cross a network once; "none" is the only
// one offered (libssh's "no" still offers zlib after it).
constexpr const char* kNoCompression = "none";
// ssh_channel_write takes 32-bit lengths; pieces this large keep the window full.
constexpr std::size_t kMaxPiece = std::size_t{1} << 20;
// A fingerprint's base64 part: 32 bytes, unpadded.
constexpr std::size_t kFingerprintDigits = 43;

constexpr const char* kConnectFailed = "Keine SSH-Verbindung zu";
constexpr const char* kNoAnswer = "Keine Antwort von";
constexpr const char* kTimedOut = "Zeitüberschreitung";

// The steps of the connection's set-up, as a message names the one it ended in.
constexpr const char* kTcpPhase = "beim Verbindungsaufbau";
constexpr const char* kKeyExchangePhase = "beim Schlüsseltausch";
constexpr const char* kAuthPhase = "bei der Authentifizierung";
constexpr const char* kChannelPhase = "beim Öffnen des Kanals";
constexpr const char* kShellPhase = "beim Start der Shell";

// "5 Sekunden", "1 Sekunde", "1,5 Sekunden".
std::string SecondsText(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "," + fraction;
    }
    return text + (ms == 1000 ? " Sekunde" : " Sekunden");
}

// libssh's error text on one line: it may quote the server (a disconnect's reason).
std::string OneLine(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return text;
}

// Holds libssh initialised while a transport lives; a static libssh has no constructor that
// would do it.
struct LibsshUse {
    LibsshUse() {
        if (ssh_init() != SSH_OK) throw std::runtime_error("libssh cannot start");
    }
    ~LibsshUse() { ssh_finalize(); }
    LibsshUse(const LibsshUse&) = delete;
    LibsshUse& operator=(const LibsshUse&) = delete;
};

// A pin as given, without blanks around it and without base64 padding.
std::string NormalisedPin(std::string_view pin) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!pin.empty() && blank(pin.front())) pin.remove_prefix(1);
    while (!pin.empty() && (blank(pin.back()) || pin.back() == '=')) pin.remove_suffix(1);
    return std::string(pin);
}

bool IsFingerprint(std::string_view pin) {
    constexpr std::string_view kPrefix = "SHA256:";
    if (!pin.starts_with(kPrefix) || pin.size() != kPrefix.size() + kFingerprintDigits)
        return false;
    return std::all_of(pin.begin() + kPrefix.size(), pin.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/';
    });
}

struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyFree>;

std::string FingerprintOf(ssh_key key) {
    unsigned char* hash = nullptr;
    std::size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK)
        return {};
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    if (!text) return {};
    std::string fingerprint = text;
    ssh_string_free_char(text);
    return fingerprint;
}

std::string MethodNames(int methods) {
    std::string names;
    const auto add = [&](int bit, const char* name) {
        if ((methods & bit) == 0) return;
        if (!names.empty()) names += ", ";
        names += name;
    };
    add(SSH_AUTH_METHOD_PUBLICKEY, "publickey");
    add(SSH_AUTH_METHOD_HOSTBASED, "hostbased");
    add(SSH_AUTH_METHOD_GSSAPI_MIC, "gssapi-with-mic");
    return names.empty() ? "keine" : names;
}

}  // namespace

struct SshTransport::Impl {
    Impl(std::string host, std::uint16_t port, HostKeyTrust trust)
        : socket(std::move(host), port), trust(std::move(trust)) {}

    // Every wait of one part of the set-up ends at `deadline`, which the time-out `timeout`
    // (<= 0: none) set for the whole part; running out names the phase it was in.
    struct Bound {
        std::chrono::milliseconds timeout;
        Clock::time_point deadline;
        const char* action;     // how the message begins
        const char* covers;     // the steps that share the time-out
        const char* limitName;  // the time-out's name
    };

    LibsshUse libssh;
    Socket socket;
    HostKeyTrust trust;
    std::optional<KnownHosts> knownHosts;  // none given, or not readable
    std::string hostKeyAlgorithms;
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    // The socket's second handle, given to libssh. libssh takes it over in ssh_connect (unless
    // that fails before), and may close it on an error of its own; until it has taken it, the
    // handle is ours to close.
    socket_t sshHandle = SSH_INVALID_SOCKET;
    bool libsshHasHandle = false;
    ssh_channel_callbacks_struct channelCallbacks{};
    std::function<void(std::string_view)> stderrHandler;
    std::exception_ptr stderrFailure;
    std::chrono::milliseconds readTimeout{0};
    bool connected = false;

    std::string Server() const { return socket.Host() + ":" + std::to_string(socket.Port()); }

    // The host as the resolver and known_hosts name it: without IPv6 brackets.
    std::string BareHost() const {
        std::string host = socket.Host();
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        return host;
    }

    [[noreturn]] void Fail(const std::string& action, const std::string& reason) const {
        throw TConnectionError(action, socket.Host(), socket.Port(), reason);
    }

    Clock::time_point ReadDeadline() const {
        return readTimeout.count() > 0 ? Clock::now() + readTimeout : Clock::time_point::max();
    }

    static Bound BoundFor(std::chrono::milliseconds timeout, const char* action, const char* covers,
                          const char* limitName) {
        return {timeout, timeout.count() > 0 ? Clock::now() + timeout : Clock::time_point::max(),
                action, covers, limitName};
    }

    [[noreturn]] void OutOfTime(const Bound& bound, const char* phase) const {
        Fail(bound.action, std::string(kTimedOut) + " " + phase + ": für " + bound.covers +
                               " gilt zusammen die " + bound.limitName + " von " +
                               SecondsText(bound.timeout));
    }

    // Waits until libssh can go on: bytes to read, or room for the bytes it holds unsent.
    bool Wait(Clock::time_point deadline) {
        const bool unsent = (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0;
        return socket.WaitReady(true, unsent, deadline);
    }

    // Repeats a non-blocking libssh call while it answers `again`, waiting in between, all of it
    // before the bound's deadline: what the server sends meanwhile moves no deadline.
    template <class Call>
    int Drive(int again, Call call, const Bound& bound, const char* phase) {
        for (;;) {
            const int rc = call();
            RaiseStderrFailure();
            if (rc != again) return rc;
            if (Clock::now() >= bound.deadline || !Wait(bound.deadline)) OutOfTime(bound, phase);
        }
    }

    // Reads the known_hosts file afresh for each connection: the keys it holds for the host
    // decide the host key algorithms to ask for, and later whether the key shown is trusted.
    void LoadKnownHosts() {
        knownHosts.reset();
        if (!trust.knownHosts.empty()) knownHosts = KnownHosts::Load(trust.knownHosts);
        hostKeyAlgorithms = knownHosts ? knownHosts->HostKeyAlgorithms(BareHost(), socket.Port())
                                       : KnownHosts::DefaultHostKeyAlgorithms();
    }

    // Raises what the stderr handler threw while libssh ran it; the connection is then over.
    void RaiseStderrFailure() {
        if (!stderrFailure) return;
        connected = false;
        std::rethrow_exception(std::exchange(stderrFailure, nullptr));
    }

    // libssh hands every piece of channel data to this first: stderr is taken (handed on and
    // dropped), the query bytes are left for ReadSome. It runs inside libssh, so nothing may be
    // thrown through it.
    static int OnChannelData(ssh_session, ssh_channel, void* data, std::uint32_t length,
                             int isStderr, void* self) {
        if (!isStderr) return 0;
        Impl& d = *static_cast<Impl*>(self);
        if (d.stderrHandler && !d.stderrFailure) {
            try {
                d.stderrHandler({static_cast<const char*>(data), length});
            } catch (...) {
                d.stderrFailure = std::current_exception();
            }
        }
        return static_cast<int>(length);
    }

    void StartSession() {
        LoadKnownHosts();
        session = ssh_new();
        if (!session) Fail(kConnectFailed, "libssh: kein Speicher");
        const bool processConfig = false;
        const int off = 0;
        const int quiet = SSH_LOG_NOLOG;
        const unsigned int portNumber = socket.Port();
        const std::string host = BareHost();
        if (ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &quiet) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_HOST, host.c_str()) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_PORT, &portNumber) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_USER, kNoLocalUser) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_SSH_DIR, kNoFile) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_HOSTKEYS, hostKeyAlgorithms.c_str()) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_CIPHERS_C_S, kCiphers) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_CIPHERS_S_C, kCiphers) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_COMPRESSION_C_S, kNoCompression) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_COMPRESSION_S_C, kNoCompression) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_PUBKEY_AUTH, &off) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_GSSAPI_AUTH, &off) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, kNoFile) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, kNoFile) != SSH_OK)
            Fail(kConnectFailed, std::string("libssh: ") + ssh_get_error(session));
        // libssh closes the socket it is given when it meets an error, so it gets a handle of
        // its own; the Socket keeps the first one for waiting.
        sshHandle = static_cast<socket_t>(socket.Duplicate());
        if (ssh_options_set(session, SSH_OPTIONS_FD, &sshHandle) != SSH_OK)
            Fail(kConnectFailed, std::string("libssh: ") + ssh_get_error(session));
        ssh_set_blocking(session, 0);
    }

    // One step of the non-blocking ssh_connect. libssh has taken the handle once it holds it, or
    // once the session has failed after taking it (it may have closed it then); a failure before
    // (the options) leaves it untaken.
    int ConnectStep() {
        const int rc = ssh_connect(session);
        if (!libsshHasHandle)
            libsshHasHandle = ssh_get_fd(session) == sshHandle ||
                              (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
        return rc;
    }

    void CheckHostKey() {
        ssh_key raw = nullptr;
        if (ssh_get_server_publickey(session, &raw) != SSH_OK)
            Fail(kConnectFailed,
                 std::string("kein Host-Schlüssel: ") + OneLine(ssh_get_error(session)));
        const KeyPtr key(raw);
        const std::string fingerprint = FingerprintOf(key.get());
        if (fingerprint.empty()) Fail(kConnectFailed, "Host-Schlüssel nicht lesbar");
        const std::string shown =
            fingerprint + " (" + ssh_key_type_to_char(ssh_key_type(key.get())) + ")";
        const std::u8string utf8 = trust.knownHosts.u8string();
        const std::string file(utf8.begin(), utf8.end());
        const std::optional<KnownHostFinding> finding =
            knownHosts ? std::optional(knownHosts->Judge(BareHost(), socket.Port(), key.get()))
                       : std::nullopt;
        // A revoked key stays refused whatever else names it, a pin included.
        if (finding && finding->verdict == KnownHostVerdict::kRevoked)
            Fail("Widerrufener Host-Schlüssel von",
                 shown + "; " + file + " erklärt ihn für " + finding->name +
                     " mit @revoked für widerrufen. Womöglich gibt sich jemand mit einem "
                     "gestohlenen Schlüssel als der Server aus");
        for (const auto& pin : trust.pinned)
            if (NormalisedPin(pin) == fingerprint) return;

        const std::string howToPin =
            ". Ist es der Schlüssel des Servers, ihn festlegen: HostKey=" + fingerprint;
        if (trust.knownHosts.empty()) {
            if (trust.pinned.empty())
                Fail("Unbekannter Host-Schlüssel von",
                     shown + "; weder HostKey noch KnownHosts ist angegeben" + howToPin);
            Fail("Unbekannter Host-Schlüssel von", shown + "; er ist nicht als HostKey festgelegt" +
                                                        howToPin);
        }
        if (!finding)
            Fail("Unbekannter Host-Schlüssel von",
                 shown + "; die known_hosts-Datei " + file + " ist nicht lesbar" + howToPin);
        switch (finding->verdict) {
            case KnownHostVerdict::kTrusted:
                return;
            case KnownHostVerdict::kChanged:
                Fail("Geänderter Host-Schlüssel von",
                     shown + "; " + file + " hält für " + finding->name +
                         " einen anderen Schlüssel. Wurde er nicht bewusst geändert, kann "
                         "jemand die Verbindung abhören" +
                         howToPin);
            case KnownHostVerdict::kUnknown:
            case KnownHostVerdict::kRevoked:
                break;
        }
        Fail("Unbekannter Host-Schlüssel von",
             shown + "; er ist nicht als HostKey festgelegt und " + file + " nennt " +
                 finding->name + " nicht" + howToPin);
    }

    // Answers the one question "password?" of keyboard-interactive; a server that asks more
    // (a second factor, or again after the answer) gets no answer. Rounds without a question
    // go on only until the bound's deadline.
    int KeyboardInteractive(const std::string& user, const std::string& password,
                            const std::string& server, const Bound& bound) {
        const auto call = [&] { return ssh_userauth_kbdint(session, user.c_str(), nullptr); };
        bool answered = false;
        int rc = Drive(SSH_AUTH_AGAIN, call, bound, kAuthPhase);
        while (rc == SSH_AUTH_INFO) {
            const int prompts = ssh_userauth_kbdint_getnprompts(session);
            if (prompts > 0) {
                if (prompts > 1 || answered)
                    throw TSshAuthError(
                        "der Server fragt über keyboard-interactive mehr als das Passwort", user,
                        server);
                if (ssh_userauth_kbdint_setanswer(session, 0, password.c_str()) < 0)
                    Fail("Anmeldung fehlgeschlagen bei", OneLine(ssh_get_error(session)));
                answered = true;
            }
            rc = Drive(SSH_AUTH_AGAIN, call, bound, kAuthPhase);
        }
        return rc;
    }

    void EndSession() noexcept {
        if (session) {
            // libssh leaves a handle given by option open when it disconnects, and it may have
            // closed it already. Told of none, it closes the one it still holds after sending
            // its goodbye, and never one it has closed.
            if (libsshHasHandle) ssh_options_set(session, SSH_OPTIONS_FD, nullptr);
            ssh_disconnect(session);
            ssh_free(session);
            session = nullptr;
            channel = nullptr;  // freed with the session
        }
        if (sshHandle != SSH_INVALID_SOCKET && !libsshHasHandle)
            Socket::CloseDuplicate(static_cast<NativeSocket>(sshHandle));
        sshHandle = SSH_INVALID_SOCKET;
        libsshHasHandle = false;
        stderrFailure = nullptr;
    }
};

SshTransport::SshTransport(std::string host, std::uint16_t port, HostKeyTrust trust)
    : FImpl(std::make_unique<Impl>(std::move(host), port, std::move(trust))) {
    for (const auto& pin : FImpl->trust.pinned)
        if (!IsFingerprint(NormalisedPin(pin)))
            throw std::invalid_argument("HostKey \"" + pin +
                                        "\" ist kein SHA256-Fingerabdruck, wie OpenSSH ihn "
                                        "zeigt (SHA256: und 43 Zeichen Base64)");
}

SshTransport::~SshTransport() { Close(); }

void SshTransport::Connect(std::chrono::milliseconds timeout) {
    Impl& d = *FImpl;
    const Impl::Bound bound = Impl::BoundFor(
        timeout, kConnectFailed, "Verbinden, Schlüsseltausch und Prüfung des Host-Schlüssels",
        "Verbindungs-Zeitüberschreitung");
    try {
        d.socket.Connect(timeout);
    } catch (const TConnectionError&) {
        if (Clock::now() >= bound.deadline) d.OutOfTime(bound, kTcpPhase);
        throw;
    }
    try {
        d.StartSession();
        const int rc = d.Drive(
            SSH_AGAIN, [&] { return d.ConnectStep(); }, bound, kKeyExchangePhase);
        if (rc != SSH_OK) d.Fail(kConnectFailed, OneLine(ssh_get_error(d.session)));
        d.CheckHostKey();
    } catch (...) {
        Close();
        throw;
    }
    d.connected = true;
}

bool SshTransport::Authenticate(const std::string& user, const std::string& password) {
    Impl& d = *FImpl;
    if (!d.session || !d.connected) d.Fail("Verbindung verloren zu", "nicht verbunden");
    // The SSH login holds for the connection: a second one has nothing to change.
    if (d.channel)
        throw std::logic_error("über SSH ist die Verbindung zu " + d.Server() +
                               " schon angemeldet; ein anderer Benutzer braucht eine neue");
    const std::string server = d.Server();
    // One bound for all of the login: a server that keeps sending without answering (ignore
    // messages, keyboard-interactive rounds without a question) gains no time by it.
    const Impl::Bound bound = Impl::BoundFor(
        d.readTimeout, kNoAnswer, "Authentifizierung, Kanal und Shell", "Lese-Zeitüberschreitung");
    const auto drive = [&](auto call) { return d.Drive(SSH_AUTH_AGAIN, call, bound, kAuthPhase); };
    int rc = drive([&] { return ssh_userauth_none(d.session, user.c_str()); });
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
        const int methods = ssh_userauth_list(d.session, user.c_str());
        if (methods & SSH_AUTH_METHOD_PASSWORD)
            rc = drive([&] {
                return ssh_userauth_password(d.session, user.c_str(), password.c_str());
            });
        else if (methods & SSH_AUTH_METHOD_INTERACTIVE)
            rc = d.KeyboardInteractive(user, password, server, bound);
        else
            throw TSshAuthError("der Server bietet keine Anmeldung mit Passwort an (angeboten: " +
                                    MethodNames(methods) + ")",
                                user, server);
    }
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) throw TSshAuthError("", user, server);
    if (rc != SSH_AUTH_SUCCESS)
        d.Fail("Anmeldung abgebrochen bei",
               OneLine(ssh_get_error(d.session)) + " (" + kAuthPhase + ")");

    ssh_channel channel = ssh_channel_new(d.session);
    if (!channel) d.Fail("Kein Kanal zu", OneLine(ssh_get_error(d.session)));
    // Set before the channel opens: a server may write to stderr as soon as it is open.
    d.channelCallbacks = {};
    d.channelCallbacks.userdata = &d;
    d.channelCallbacks.channel_data_function = &Impl::OnChannelData;
    ssh_callbacks_init(&d.channelCallbacks);
    ssh_set_channel_callbacks(channel, &d.channelCallbacks);
    const auto step = [&](auto call, const char* phase) {
        int result = SSH_ERROR;
        try {
            result = d.Drive(SSH_AGAIN, call, bound, phase);
        } catch (...) {
            ssh_channel_free(channel);
            throw;
        }
        if (result != SSH_OK) {
            ssh_channel_free(channel);
            d.Fail("Kein Kanal zu", OneLine(ssh_get_error(d.session)) + " (" + phase + ")");
        }
    };
    step([&] { return ssh_channel_open_session(channel); }, kChannelPhase);
    // No pty: with one, a server applies terminal handling (echo, line editing, a line limit).
    step([&] { return ssh_channel_request_shell(channel); }, kShellPhase);
    d.channel = channel;
    return true;
}

void SshTransport::OnSideBytes(std::function<void(std::string_view)> handler) {
    FImpl->stderrHandler = std::move(handler);
}

void SshTransport::RequireReady() const {
    if (!FImpl->channel)
        FImpl->Fail("Kein Kanal zu", "über SSH gehen Befehle erst nach Login");
}

std::size_t SshTransport::ReadSome(std::span<char> into) {
    Impl& d = *FImpl;
    RequireReady();
    if (!d.connected) d.Fail("Verbindung verloren zu", "Verbindung geschlossen");
    const auto deadline = d.ReadDeadline();
    const auto count = static_cast<std::uint32_t>(
        std::min<std::size_t>(into.size(), std::numeric_limits<std::uint32_t>::max()));
    for (;;) {
        const int n = ssh_channel_read_nonblocking(d.channel, into.data(), count, 0);
        d.RaiseStderrFailure();
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 || ssh_channel_is_eof(d.channel) || !ssh_channel_is_open(d.channel)) {
            d.connected = false;
            d.Fail("Verbindung verloren zu", ssh_channel_is_eof(d.channel)
                                                 ? "vom Server geschlossen"
                                                 : OneLine(ssh_get_error(d.session)));
        }
        if (Clock::now() >= deadline) d.Fail(kNoAnswer, kTimedOut);
        // libssh takes at most a few KiB from the socket per call: what is there already is
        // read without waiting.
        if (d.socket.Available() > 0) continue;
        if (!d.Wait(deadline)) d.Fail(kNoAnswer, kTimedOut);
    }
}

void SshTransport::Write(std::span<const char> bytes) {
    Impl& d = *FImpl;
    RequireReady();
    const auto failed = [&](const std::string& reason) {
        d.connected = false;
        d.Fail("Senden fehlgeschlagen an", reason);
    };
    // The time-out counts from the last progress: a large command keeps moving while the
    // server takes it.
    auto lastProgress = Clock::now();
    const auto deadline = [&] {
        return d.readTimeout.count() > 0 ? lastProgress + d.readTimeout
                                         : Clock::time_point::max();
    };
    while (!bytes.empty()) {
        const int n = ssh_channel_write(d.channel, bytes.data(),
                                        static_cast<std::uint32_t>(std::min(bytes.size(), kMaxPiece)));
        d.RaiseStderrFailure();
        if (n < 0) failed(OneLine(ssh_get_error(d.session)));
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            lastProgress = Clock::now();
            continue;
        }
        // The server's window is full: its adjustment arrives as bytes to read.
        if (!d.Wait(deadline())) failed(kTimedOut);
    }
    // What libssh still holds goes out before the write counts as done.
    for (;;) {
        const int rc = ssh_blocking_flush(d.session, 0);
        d.RaiseStderrFailure();
        if (rc == SSH_OK) return;
        if (rc == SSH_ERROR) failed(OneLine(ssh_get_error(d.session)));
        if (!d.socket.WaitReady(false, true, deadline())) failed(kTimedOut);
        lastProgress = Clock::now();
    }
}

void SshTransport::SetReadTimeout(std::chrono::milliseconds timeout) {
    FImpl->readTimeout = timeout;
}

bool SshTransport::Connected() const { return FImpl->connected && FImpl->socket.Connected(); }

void SshTransport::NotifyDisconnect() noexcept {
    Impl& d = *FImpl;
    if (!d.channel) return;
    ssh_channel_send_eof(d.channel);
    ssh_blocking_flush(d.session, 0);
    d.stderrFailure = nullptr;  // the end was asked for: nothing is raised any more
}

void SshTransport::Close() noexcept {
    FImpl->connected = false;
    FImpl->EndSession();
    FImpl->socket.Close();
}

}  // namespace quorvell
