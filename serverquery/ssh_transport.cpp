#include "ssh_transport.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "errors.h"
#include "known_hosts.h"
#include "tcp_client.h"

namespace quorvell {
namespace {

using Clock = std::chrono::steady_clock;

// AES-GCM runs on the processor's AES instructions and is the quickest for a large snapshot;
// ChaCha20-Poly1305 stays for servers without AES-GCM.
constexpr const char* kCiphers =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,aes128-ctr,"
    "aes256-ctr";
// libssh would order the host key algorithms by the known_hosts files it reads; it gets an empty
// one, so that no file of the machine changes what the client asks for: the order is ours.
#ifdef _WIN32
constexpr const char* kNoKnownHosts = "NUL";
#else
constexpr const char* kNoKnownHosts = "/dev/null";
#endif
// ssh_channel_write takes 32-bit lengths; pieces this large keep the window full.
constexpr std::size_t kMaxPiece = std::size_t{1} << 20;
// A fingerprint's base64 part: 32 bytes, unpadded.
constexpr std::size_t kFingerprintDigits = 43;

constexpr const char* kConnectFailed = "Keine SSH-Verbindung zu";
constexpr const char* kTimedOut = "Zeitüberschreitung";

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
        : tcp(std::move(host), port), trust(std::move(trust)) {}

    LibsshUse libssh;
    TcpClient tcp;
    HostKeyTrust trust;
    std::optional<KnownHosts> knownHosts;  // none given, or not readable
    std::string hostKeyAlgorithms;
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    std::chrono::milliseconds readTimeout{0};
    bool connected = false;

    std::string Server() const { return tcp.Host() + ":" + std::to_string(tcp.Port()); }

    // The host as the resolver and known_hosts name it: without IPv6 brackets.
    std::string BareHost() const {
        std::string host = tcp.Host();
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        return host;
    }

    [[noreturn]] void Fail(const std::string& action, const std::string& reason) const {
        throw TConnectionError(action, tcp.Host(), tcp.Port(), reason);
    }

    Clock::time_point ReadDeadline() const {
        return readTimeout.count() > 0 ? Clock::now() + readTimeout : Clock::time_point::max();
    }

    // Waits until libssh can go on: bytes to read, or room for the bytes it holds unsent.
    bool Wait(Clock::time_point deadline) {
        const bool unsent = (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0;
        return tcp.WaitReady(true, unsent, deadline);
    }

    // Repeats a non-blocking libssh call while it answers `again`, waiting in between; each wait
    // ends at the deadline `deadlineOfWait` gives for it.
    template <class Call, class Deadline>
    int Drive(int again, Call call, Deadline deadlineOfWait, const char* action) {
        for (;;) {
            const int rc = call();
            if (rc != again) return rc;
            if (!Wait(deadlineOfWait())) Fail(action, kTimedOut);
        }
    }

    // Reads the known_hosts file afresh for each connection: the keys it holds for the host
    // decide the host key algorithms to ask for, and later whether the key shown is trusted.
    void LoadKnownHosts() {
        knownHosts.reset();
        if (!trust.knownHosts.empty()) knownHosts = KnownHosts::Load(trust.knownHosts);
        hostKeyAlgorithms = knownHosts ? knownHosts->HostKeyAlgorithms(BareHost(), tcp.Port())
                                       : KnownHosts::DefaultHostKeyAlgorithms();
    }

    void StartSession() {
        LoadKnownHosts();
        session = ssh_new();
        if (!session) Fail(kConnectFailed, "libssh: kein Speicher");
        const bool processConfig = false;
        const int off = 0;
        const int quiet = SSH_LOG_NOLOG;
        const unsigned int portNumber = tcp.Port();
        const std::string host = BareHost();
        if (ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &quiet) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_HOST, host.c_str()) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_PORT, &portNumber) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_HOSTKEYS, hostKeyAlgorithms.c_str()) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_CIPHERS_C_S, kCiphers) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_CIPHERS_S_C, kCiphers) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_COMPRESSION, "no") != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_PUBKEY_AUTH, &off) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_GSSAPI_AUTH, &off) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, kNoKnownHosts) != SSH_OK ||
            ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, kNoKnownHosts) != SSH_OK)
            Fail(kConnectFailed, std::string("libssh: ") + ssh_get_error(session));
        // libssh closes the socket it is given when it meets an error, so it gets a handle of
        // its own; the TCP client keeps the first one for waiting.
        socket_t handle = static_cast<socket_t>(tcp.Duplicate());
        if (ssh_options_set(session, SSH_OPTIONS_FD, &handle) != SSH_OK) {
            TcpClient::CloseDuplicate(static_cast<NativeSocket>(handle));
            Fail(kConnectFailed, std::string("libssh: ") + ssh_get_error(session));
        }
        ssh_set_blocking(session, 0);
    }

    void CheckHostKey() {
        ssh_key raw = nullptr;
        if (ssh_get_server_publickey(session, &raw) != SSH_OK)
            Fail(kConnectFailed, std::string("kein Host-Schlüssel: ") + ssh_get_error(session));
        const KeyPtr key(raw);
        const std::string fingerprint = FingerprintOf(key.get());
        if (fingerprint.empty()) Fail(kConnectFailed, "Host-Schlüssel nicht lesbar");
        const std::string shown =
            fingerprint + " (" + ssh_key_type_to_char(ssh_key_type(key.get())) + ")";
        const std::u8string utf8 = trust.knownHosts.u8string();
        const std::string file(utf8.begin(), utf8.end());
        const std::optional<KnownHostFinding> finding =
            knownHosts ? std::optional(knownHosts->Judge(BareHost(), tcp.Port(), key.get()))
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
    // (a second factor, or again after the answer) gets no answer.
    int KeyboardInteractive(const std::string& user, const std::string& password,
                            const std::string& server) {
        const auto call = [&] { return ssh_userauth_kbdint(session, user.c_str(), nullptr); };
        const auto deadline = [&] { return ReadDeadline(); };
        bool answered = false;
        int rc = Drive(SSH_AUTH_AGAIN, call, deadline, "Keine Antwort von");
        while (rc == SSH_AUTH_INFO) {
            const int prompts = ssh_userauth_kbdint_getnprompts(session);
            if (prompts > 0) {
                if (prompts > 1 || answered)
                    throw TSshAuthError(
                        "der Server fragt über keyboard-interactive mehr als das Passwort", user,
                        server);
                if (ssh_userauth_kbdint_setanswer(session, 0, password.c_str()) < 0)
                    Fail("Anmeldung fehlgeschlagen bei", ssh_get_error(session));
                answered = true;
            }
            rc = Drive(SSH_AUTH_AGAIN, call, deadline, "Keine Antwort von");
        }
        return rc;
    }

    void EndSession() noexcept {
        if (!session) return;
        // A handle libssh still holds is closed here: it leaves one given by option open.
        const socket_t handle = ssh_get_fd(session);
        ssh_disconnect(session);
        if (handle != SSH_INVALID_SOCKET)
            TcpClient::CloseDuplicate(static_cast<NativeSocket>(handle));
        ssh_free(session);
        session = nullptr;
        channel = nullptr;  // freed with the session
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
    d.tcp.Connect(timeout);
    try {
        d.StartSession();
        const auto deadline = Clock::now() + timeout;
        const int rc = d.Drive(
            SSH_AGAIN, [&] { return ssh_connect(d.session); }, [&] { return deadline; },
            kConnectFailed);
        if (rc != SSH_OK) d.Fail(kConnectFailed, ssh_get_error(d.session));
        d.CheckHostKey();
    } catch (...) {
        Close();
        throw;
    }
    d.connected = true;
}

void SshTransport::LogIn(const std::string& user, const std::string& password) {
    Impl& d = *FImpl;
    if (!d.session || !d.connected) d.Fail("Verbindung verloren zu", "nicht verbunden");
    // The SSH login holds for the connection: a second one has nothing to change.
    if (d.channel)
        throw std::logic_error("über SSH ist die Verbindung zu " + d.Server() +
                               " schon angemeldet; ein anderer Benutzer braucht eine neue");
    const std::string server = d.Server();
    const auto deadline = [&] { return d.ReadDeadline(); };
    const auto drive = [&](auto call) {
        return d.Drive(SSH_AUTH_AGAIN, call, deadline, "Keine Antwort von");
    };
    int rc = drive([&] { return ssh_userauth_none(d.session, user.c_str()); });
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
        const int methods = ssh_userauth_list(d.session, user.c_str());
        if (methods & SSH_AUTH_METHOD_PASSWORD)
            rc = drive([&] {
                return ssh_userauth_password(d.session, user.c_str(), password.c_str());
            });
        else if (methods & SSH_AUTH_METHOD_INTERACTIVE)
            rc = d.KeyboardInteractive(user, password, server);
        else
            throw TSshAuthError("der Server bietet keine Anmeldung mit Passwort an (angeboten: " +
                                    MethodNames(methods) + ")",
                                user, server);
    }
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) throw TSshAuthError("", user, server);
    if (rc != SSH_AUTH_SUCCESS) d.Fail("Anmeldung abgebrochen bei", ssh_get_error(d.session));

    ssh_channel channel = ssh_channel_new(d.session);
    if (!channel) d.Fail("Kein Kanal zu", ssh_get_error(d.session));
    const auto step = [&](auto call, const char* what) {
        const int result = d.Drive(SSH_AGAIN, call, deadline, "Keine Antwort von");
        if (result != SSH_OK) {
            ssh_channel_free(channel);
            d.Fail("Kein Kanal zu", std::string(what) + ": " + ssh_get_error(d.session));
        }
    };
    step([&] { return ssh_channel_open_session(channel); }, "Sitzung");
    // No pty: with one, a server applies terminal handling (echo, line editing, a line limit).
    step([&] { return ssh_channel_request_shell(channel); }, "Shell");
    d.channel = channel;
}

void SshTransport::RequireChannel() const {
    if (!FImpl->channel)
        FImpl->Fail("Kein Kanal zu", "über SSH gehen Befehle erst nach Login");
}

std::size_t SshTransport::ReadSome(std::span<char> into) {
    Impl& d = *FImpl;
    RequireChannel();
    if (!d.connected) d.Fail("Verbindung verloren zu", "Verbindung geschlossen");
    const auto deadline = d.ReadDeadline();
    const auto count = static_cast<std::uint32_t>(
        std::min<std::size_t>(into.size(), std::numeric_limits<std::uint32_t>::max()));
    for (;;) {
        const int n = ssh_channel_read_nonblocking(d.channel, into.data(), count, 0);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 || ssh_channel_is_eof(d.channel) || !ssh_channel_is_open(d.channel)) {
            d.connected = false;
            d.Fail("Verbindung verloren zu", ssh_channel_is_eof(d.channel)
                                                 ? "vom Server geschlossen"
                                                 : ssh_get_error(d.session));
        }
        if (Clock::now() >= deadline) d.Fail("Keine Antwort von", kTimedOut);
        // libssh takes at most a few KiB from the socket per call: what is there already is
        // read without waiting.
        if (d.tcp.Available() > 0) continue;
        if (!d.Wait(deadline)) d.Fail("Keine Antwort von", kTimedOut);
    }
}

void SshTransport::Write(std::span<const char> bytes) {
    Impl& d = *FImpl;
    RequireChannel();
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
        if (n < 0) failed(ssh_get_error(d.session));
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
        if (rc == SSH_OK) return;
        if (rc == SSH_ERROR) failed(ssh_get_error(d.session));
        if (!d.tcp.WaitReady(false, true, deadline())) failed(kTimedOut);
        lastProgress = Clock::now();
    }
}

void SshTransport::SetReadTimeout(std::chrono::milliseconds timeout) {
    FImpl->readTimeout = timeout;
}

bool SshTransport::Connected() const { return FImpl->connected && FImpl->tcp.Connected(); }

void SshTransport::NotifyDisconnect() noexcept {
    Impl& d = *FImpl;
    if (!d.channel) return;
    ssh_channel_send_eof(d.channel);
    ssh_blocking_flush(d.session, 0);
}

void SshTransport::Close() noexcept {
    FImpl->connected = false;
    FImpl->EndSession();
    FImpl->tcp.Close();
}

}  // namespace quorvell
