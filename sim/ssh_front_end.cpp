#include "ssh_front_end.h"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/server.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>

#include "codec.h"

namespace quorvell::sim {
namespace {

// Wrong passwords a connection may try before it is sent away, and authentication requests of
// any kind (a client may probe methods that are not offered).
constexpr int kMaxFailedLogins = 3;
constexpr int kMaxAuthRequests = 20;
// libssh takes 32-bit sizes, and a read asks the peer for a window as large as the read.
constexpr std::size_t kMaxPiece = std::size_t{1} << 20;
// How long a closed channel waits for the client to hang up on its own.
constexpr std::chrono::milliseconds kLinger{1000};
// How often a server that never answers the login shows that it is still there.
constexpr std::chrono::milliseconds kIgnoreEvery{500};
// The stderr faults write pieces of this size.
constexpr std::size_t kStderrPiece = 64 * 1024;

struct SessionFree {
    void operator()(ssh_session session) const { ssh_free(session); }
};
using SessionPtr = std::unique_ptr<ssh_session_struct, SessionFree>;

std::string_view MethodName(int method) {
    switch (method) {
        case SSH_AUTH_METHOD_NONE:
            return "none";
        case SSH_AUTH_METHOD_PASSWORD:
            return "password";
        case SSH_AUTH_METHOD_PUBLICKEY:
            return "publickey";
        case SSH_AUTH_METHOD_HOSTBASED:
            return "hostbased";
        case SSH_AUTH_METHOD_INTERACTIVE:
            return "keyboard-interactive";
        case SSH_AUTH_METHOD_GSSAPI_MIC:
            return "gssapi-with-mic";
        default:
            return "unknown";
    }
}

int OfferedMethods(SshAuth auth, SshFault fault) {
    if (fault == SshFault::kEmptyKeyboardInteractive) return SSH_AUTH_METHOD_INTERACTIVE;
    switch (auth) {
        case SshAuth::kPassword:
            return SSH_AUTH_METHOD_PASSWORD;
        case SshAuth::kKeyboardInteractive:
            return SSH_AUTH_METHOD_INTERACTIVE;
        case SshAuth::kBoth:
            break;
    }
    return SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE;
}

// A client's user name on one line of the log: escaped as the query protocol escapes, and any
// other control byte shown as "?".
std::string LoggedName(std::string_view name) {
    std::string text = Escape(name);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

// A text on one line of the log: every control byte shown as "?".
std::string OneLine(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

// A key file is never asked for a passphrase: without this, OpenSSL would prompt on the
// terminal for an encrypted PEM key.
int RefusePassphrase(const char*, char*, std::size_t, int, int, void*) { return -1; }

// One line per write, flushed at once: a test reads the file while the simulator runs.
class AuthLog {
public:
    explicit AuthLog(const std::string& path) {
        if (path.empty()) return;
        FFile = std::fopen(path.c_str(), "w");
        if (!FFile) throw std::runtime_error("cannot write the SSH auth log " + path);
    }
    ~AuthLog() {
        if (FFile) std::fclose(FFile);
    }
    AuthLog(const AuthLog&) = delete;
    AuthLog& operator=(const AuthLog&) = delete;

    void Write(const std::string& line) {
        if (!FFile) return;
        std::lock_guard lock(FMutex);
        std::fputs((line + "\n").c_str(), FFile);
        std::fflush(FFile);
    }

private:
    std::mutex FMutex;
    std::FILE* FFile = nullptr;
};

// Writes `bytes` to the channel's stderr whole, waiting for the client's window; false once the
// channel is closed.
bool WriteStderr(ssh_channel channel, std::string_view bytes) {
    while (!bytes.empty()) {
        const int n = ssh_channel_write_stderr(
            channel, bytes.data(), static_cast<std::uint32_t>(std::min(bytes.size(), kMaxPiece)));
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A piece of stderr text: numbered lines, as a server's warnings might be.
std::string StderrText() {
    std::string text;
    for (int line = 0; text.size() < kStderrPiece; ++line)
        text += "quorvell-sim stderr line " + std::to_string(line) + "\n";
    text.resize(kStderrPiece);
    return text;
}

// The shell channel as the instance's link: the bytes of the query protocol and nothing else
// (but the stderr of kStderrChatter).
class SshLink : public Link {
public:
    SshLink(ssh_channel channel, bool chatter) : FChannel(channel), FChatter(chatter) {}

    std::size_t Read(std::span<char> into) override {
        // Once our side has closed, nothing more is taken in; the session ends after a linger.
        if (FClosed) return 0;
        const int n = ssh_channel_read(
            FChannel, into.data(), static_cast<std::uint32_t>(std::min(into.size(), kMaxPiece)), 0);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

    std::optional<std::size_t> ReadFor(std::span<char> into, Clock::duration timeout) override {
        if (FClosed) return 0;
        // Rounded up, and at least 1 ms: libssh takes 0 for "do not wait".
        const auto ms = std::max<std::int64_t>(
            1, std::chrono::ceil<std::chrono::milliseconds>(timeout).count());
        const int n = ssh_channel_read_timeout(
            FChannel, into.data(), static_cast<std::uint32_t>(std::min(into.size(), kMaxPiece)),
            0, static_cast<int>(std::min<std::int64_t>(ms, INT_MAX)));
        if (n > 0) return static_cast<std::size_t>(n);
        // libssh gives 0 both when the time is up and at the channel's end.
        if (n == 0 && ssh_channel_is_open(FChannel) && !ssh_channel_is_eof(FChannel))
            return std::nullopt;
        return 0;
    }

    // Blocks while the client's window is full: a client that stops reading holds the write
    // until it reads again, goes, or the simulator stops.
    void Write(std::string_view bytes) override {
        if (FChatter && !WriteStderr(FChannel, StderrText()))
            throw std::runtime_error("the SSH channel is closed");
        while (!bytes.empty()) {
            const int n =
                ssh_channel_write(FChannel, bytes.data(),
                                  static_cast<std::uint32_t>(std::min(bytes.size(), kMaxPiece)));
            if (n <= 0) throw std::runtime_error("the SSH channel is closed");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // What a server sends when a session ends: the exit status, EOF and the channel's close, so
    // that an OpenSSH client ends too instead of waiting for more.
    void EndSending() override { Close(); }

    void Close() {
        if (FClosed) return;
        FClosed = true;
        ssh_channel_request_send_exit_status(FChannel, 0);
        ssh_channel_close(FChannel);
    }

private:
    ssh_channel FChannel;
    const bool FChatter;
    bool FClosed = false;
};

}  // namespace

HostKey::HostKey(ssh_key key) : FKey(key, Free{}) {
    unsigned char* hash = nullptr;
    std::size_t hashLength = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) != SSH_OK)
        throw HostKeyError("cannot hash the host key");
    char* fingerprint = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLength);
    ssh_clean_pubkey_hash(&hash);
    if (!fingerprint) throw HostKeyError("cannot hash the host key");
    FFingerprint = fingerprint;
    ssh_string_free_char(fingerprint);
    char* base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK)
        throw HostKeyError("cannot write the host key's public half");
    FPublicKey = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + base64;
    ssh_string_free_char(base64);
}

HostKey HostKey::Load(const std::string& path) {
    ssh_key key = nullptr;
    const int rc =
        ssh_pki_import_privkey_file(path.c_str(), nullptr, RefusePassphrase, nullptr, &key);
    if (rc == SSH_EOF) throw HostKeyError(path + ": cannot be read");
    if (rc != SSH_OK)
        throw HostKeyError(path +
                           ": not a private key in OpenSSH or PEM form, or one with a passphrase");
    HostKey hostKey(key);
    if (hostKey.Algorithms().empty())
        throw HostKeyError(path + ": an " + ssh_key_type_to_char(ssh_key_type(key)) +
                           " key; the simulator serves RSA, Ed25519 and ECDSA host keys");
    return hostKey;
}

HostKey HostKey::Generate() {
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_RSA, 2048, &key) != SSH_OK)
        throw HostKeyError("cannot make an RSA host key");
    return HostKey(key);
}

std::string HostKey::Kind() const {
    switch (ssh_key_type(FKey.get())) {
        case SSH_KEYTYPE_RSA:
            return "RSA";
        case SSH_KEYTYPE_ED25519:
            return "Ed25519";
        default:
            return "ECDSA";
    }
}

std::string HostKey::Algorithms() const {
    switch (ssh_key_type(FKey.get())) {
        // Real servers have stopped offering SHA-1 signatures ("ssh-rsa").
        case SSH_KEYTYPE_RSA:
            return "rsa-sha2-512,rsa-sha2-256";
        case SSH_KEYTYPE_ED25519:
        case SSH_KEYTYPE_ECDSA_P256:
        case SSH_KEYTYPE_ECDSA_P384:
        case SSH_KEYTYPE_ECDSA_P521:
            return ssh_key_type_to_char(ssh_key_type(FKey.get()));
        default:
            return "";
    }
}

ssh_key HostKey::Copy() const {
    ssh_key copy = ssh_key_dup(FKey.get());
    if (!copy) throw HostKeyError("cannot copy the host key");
    return copy;
}

struct SshFrontEnd::Impl {
    // Holds libssh initialised while the front end lives (a static libssh needs it).
    struct Libssh {
        Libssh() {
            if (ssh_init() != SSH_OK) throw std::runtime_error("libssh cannot start");
        }
        ~Libssh() { ssh_finalize(); }
    };
    struct BindFree {
        void operator()(ssh_bind bind) const { ssh_bind_free(bind); }
    };

    Impl(Instance& instance, const std::vector<HostKey>& keys, const SshSettings& settings)
        : instance(instance),
          fault(settings.fault),
          offered(OfferedMethods(settings.auth, settings.fault)),
          log(settings.authLogPath),
          bind(ssh_bind_new()) {
        if (!bind) throw std::runtime_error("libssh cannot start");
        // No ssh configuration file of the machine may change what the simulator offers.
        const bool processConfig = false;
        const int verbosity = SSH_LOG_NOLOG;
        std::string algorithms;
        for (const HostKey& key : keys) {
            if (!algorithms.empty()) algorithms += ',';
            algorithms += key.Algorithms();
        }
        const auto failed = [&] {
            throw std::runtime_error(std::string("libssh: ") + ssh_get_error(bind.get()));
        };
        if (ssh_bind_options_set(bind.get(), SSH_BIND_OPTIONS_PROCESS_CONFIG, &processConfig) !=
                0 ||
            ssh_bind_options_set(bind.get(), SSH_BIND_OPTIONS_LOG_VERBOSITY, &verbosity) != 0 ||
            ssh_bind_options_set(bind.get(), SSH_BIND_OPTIONS_HOSTKEY_ALGORITHMS,
                                 algorithms.c_str()) != 0)
            failed();
        for (const HostKey& key : keys) {
            ssh_key copy = key.Copy();
            if (ssh_bind_options_set(bind.get(), SSH_BIND_OPTIONS_IMPORT_KEY, copy) != 0) {
                ssh_key_free(copy);  // the bind owns it only once it has taken it
                failed();
            }
        }
    }

    Libssh libssh;  // before the bind: started first, finished last
    Instance& instance;
    const SshFault fault;
    const int offered;
    AuthLog log;
    std::unique_ptr<ssh_bind_struct, BindFree> bind;
    std::mutex bindMutex;  // ssh_bind_accept_fd reads and writes the bind
};

namespace {

// Handles the session's packets, and so runs its callbacks, until `done` holds, the session
// ends, or `limit` (if any) passes. A stop shuts the socket down, which ends it at once.
template <class Done>
void HandlePackets(ssh_session session, std::optional<std::chrono::milliseconds> limit, Done done) {
    const ssh_event event = ssh_event_new();
    if (!event) return;
    if (ssh_event_add_session(event, session) == SSH_OK) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline =
            Clock::now() + limit.value_or(std::chrono::milliseconds{0});
        while (!done() && ssh_is_connected(session)) {
            int timeoutMs = -1;
            if (limit) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) break;
                timeoutMs = static_cast<int>(left.count());
            }
            if (ssh_event_dopoll(event, timeoutMs) == SSH_ERROR) break;
        }
        ssh_event_remove_session(event, session);
    }
    ssh_event_free(event);
}

// One SSH connection, on its own thread: key exchange, login and shell through libssh's
// callbacks, then the instance on the shell channel.
class SshConnection {
public:
    SshConnection(Instance& instance, SshFault fault, int offered, AuthLog& log,
                  const std::string& peer)
        : FInstance(instance), FFault(fault), FOffered(offered), FLog(log), FPeer(peer) {
        FCallbacks.userdata = this;
        FCallbacks.auth_password_function = &SshConnection::OnPassword;
        ssh_callbacks_init(&FCallbacks);
    }

    void Run(ssh_session session) {
        // Set before the key exchange: the client's first request may come in the same read as
        // its last packet of the exchange, and without a callback libssh would queue it
        // unanswered.
        ssh_set_auth_methods(session, FOffered);
        // Without the password callback every request reaches OnMessage, which leaves it
        // unanswered.
        if (FFault != SshFault::kSilentAuth) ssh_set_server_callbacks(session, &FCallbacks);
        ssh_set_message_callback(session, &SshConnection::OnMessage, this);
        if (FFault == SshFault::kZlibOnly) {
            ssh_options_set(session, SSH_OPTIONS_COMPRESSION_C_S, "zlib@openssh.com");
            ssh_options_set(session, SSH_OPTIONS_COMPRESSION_S_C, "zlib@openssh.com");
        }
        const bool exchanged = ssh_handle_key_exchange(session) == SSH_OK;
        // libssh's reason names what each side offered.
        if (!exchanged && FFault == SshFault::kZlibOnly)
            FLog.Write("ssh key exchange failed: " + OneLine(ssh_get_error(session)));
        if (exchanged) {
            if (FFault == SshFault::kSilentAuth) {
                // Until the client goes: whatever it asks stays unanswered.
                while (ssh_is_connected(session) &&
                       (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0) {
                    HandlePackets(session, kIgnoreEvery, [] { return false; });
                    if (ssh_send_ignore(session, "quorvell-sim") != SSH_OK) break;
                }
            } else {
                HandlePackets(session, std::nullopt, [&] { return FShell || FSendAway; });
            }
            if (FShell && !FSendAway && FFault == SshFault::kStderrFlood) {
                const std::string text = StderrText();
                while (WriteStderr(FChannel, text)) {
                }
            } else if (FShell && !FSendAway) {
                SshLink link(FChannel, FFault == SshFault::kStderrChatter);
                FInstance.Serve(link, FPeer, Entry::kAuthenticated);
                link.Close();
                // Gives the client time to read the end of the channel and hang up itself, so
                // that what it still sends never meets a closed socket.
                HandlePackets(session, kLinger, [] { return false; });
            }
        }
        ssh_disconnect(session);
        FLog.Write("ssh connection ended auth_attempts=" + std::to_string(FRequests));
    }

private:
    // What a message callback returns: 1 lets libssh send the default reply (a refusal; for a
    // service request, its acceptance).
    static constexpr int kHandled = 0;
    static constexpr int kDefaultReply = 1;

    static int OnPassword(ssh_session, const char* user, const char* password, void* self) {
        return static_cast<SshConnection*>(self)->Password(user ? user : "",
                                                           password ? password : "");
    }

    static int OnMessage(ssh_session session, ssh_message message, void* self) {
        return static_cast<SshConnection*>(self)->Message(session, message);
    }

    int Password(std::string_view user, std::string_view password) {
        ++FRequests;
        const bool offered = !FAuthenticated && (FOffered & SSH_AUTH_METHOD_PASSWORD) != 0;
        const bool ok = offered && FInstance.IsQueryLogin(user, password);
        Log(user, SSH_AUTH_METHOD_PASSWORD, ok ? "ok" : "fail");
        if (ok) {
            FAuthenticated = true;
            return SSH_AUTH_SUCCESS;
        }
        if (offered) ++FFailedLogins;
        CheckLimits();
        return SSH_AUTH_DENIED;
    }

    // Everything before the shell but a password: the other authentication methods, the
    // session channel and its requests. Once the shell runs, the client gets no second channel,
    // no forwarding and no pty: every request is refused.
    int Message(ssh_session session, ssh_message m) {
        if (FShell) return kDefaultReply;
        switch (ssh_message_type(m)) {
            case SSH_REQUEST_AUTH:
                if (FFault == SshFault::kSilentAuth) {
                    ++FRequests;
                    const char* user = ssh_message_auth_user(m);
                    Log(user ? user : "", ssh_message_subtype(m), "unanswered");
                    return kHandled;
                }
                return Authenticate(session, m);
            case SSH_REQUEST_CHANNEL_OPEN:
                if (!FAuthenticated || FChannel || ssh_message_subtype(m) != SSH_CHANNEL_SESSION)
                    return kDefaultReply;
                FChannel = ssh_message_channel_request_open_reply_accept(m);
                return FChannel ? kHandled : kDefaultReply;
            case SSH_REQUEST_CHANNEL:
                // With a pty a real server turns on terminal handling (echo, line editing);
                // the simulator speaks only the plain protocol, so a pty is refused, as is
                // exec. The client may go on and ask for the shell.
                if (!FChannel || ssh_message_channel_request_channel(m) != FChannel ||
                    ssh_message_subtype(m) != SSH_CHANNEL_REQUEST_SHELL)
                    return kDefaultReply;
                ssh_message_channel_request_reply_success(m);
                FShell = true;
                return kHandled;
            default:
                return kDefaultReply;
        }
    }

    // Keyboard-interactive asks for the password with one prompt, not echoed; every other
    // method but the password is refused.
    int Authenticate(ssh_session session, ssh_message m) {
        ++FRequests;
        const int method = ssh_message_subtype(m);
        const char* user = ssh_message_auth_user(m);
        const bool offered = !FAuthenticated && method == SSH_AUTH_METHOD_INTERACTIVE &&
                             (FOffered & SSH_AUTH_METHOD_INTERACTIVE) != 0;
        if (!offered) {
            Log(user ? user : "", method, "fail");
            CheckLimits();
            return kDefaultReply;
        }
        if (FFault == SshFault::kEmptyKeyboardInteractive) {
            // Not logged one by one: a client that goes along makes thousands of rounds. The
            // connection's end line counts them.
            ssh_message_auth_interactive_request(m, "", "", 0, nullptr, nullptr);
            return kHandled;
        }
        if (!ssh_message_auth_kbdint_is_response(m)) {
            FPromptedUser = user ? user : "";
            Log(*FPromptedUser, method, "prompted");
            const char* prompts[] = {"Password: "};
            char echo[] = {0};
            ssh_message_auth_interactive_request(m, "", "", 1, prompts, echo);
            CheckLimits();
            return kHandled;
        }
        // The answers come without the user name: it is the one prompted for.
        const std::string name = FPromptedUser.value_or("");
        const bool ok = FPromptedUser && ssh_userauth_kbdint_getnanswers(session) == 1 &&
                        FInstance.IsQueryLogin(name, ssh_userauth_kbdint_getanswer(session, 0));
        FPromptedUser.reset();
        Log(name, method, ok ? "ok" : "fail");
        if (ok) {
            FAuthenticated = true;
            ssh_message_auth_reply_success(m, 0);
            return kHandled;
        }
        ++FFailedLogins;
        CheckLimits();
        return kDefaultReply;
    }

    // A client that has had its chances is sent away once this request is answered.
    void CheckLimits() {
        if (FFailedLogins >= kMaxFailedLogins || FRequests >= kMaxAuthRequests) FSendAway = true;
    }

    void Log(std::string_view user, int method, std::string_view result) {
        FLog.Write("ssh auth attempt user=" + LoggedName(user) +
                   " method=" + std::string(MethodName(method)) + " result=" + std::string(result));
    }

    Instance& FInstance;
    const SshFault FFault;
    const int FOffered;
    AuthLog& FLog;
    const std::string& FPeer;
    ssh_server_callbacks_struct FCallbacks{};
    int FRequests = 0;
    int FFailedLogins = 0;
    bool FAuthenticated = false;
    bool FSendAway = false;
    bool FShell = false;
    ssh_channel FChannel = nullptr;
    std::optional<std::string> FPromptedUser;
};

}  // namespace

SshFrontEnd::SshFrontEnd(Instance& instance, const std::vector<HostKey>& keys,
                         const SshSettings& settings)
    : FImpl(std::make_unique<Impl>(instance, keys, settings)) {}

SshFrontEnd::~SshFrontEnd() = default;

void SshFrontEnd::Serve(asio::ip::tcp::socket& socket, const std::string& peer) {
    const SessionPtr session{ssh_new()};
    if (!session) return;
    // libssh closes the descriptor it serves, at the end or on an error of its own. It gets a
    // duplicate: the listener's socket stays open for a stop to shut down until it is joined.
    const int fd = fcntl(socket.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    {
        std::lock_guard lock(FImpl->bindMutex);
        if (ssh_bind_accept_fd(FImpl->bind.get(), session.get(), fd) != SSH_OK) {
            if (ssh_get_fd(session.get()) != fd) close(fd);
            return;
        }
    }
    SshConnection(FImpl->instance, FImpl->fault, FImpl->offered, FImpl->log, peer)
        .Run(session.get());
}

}  // namespace quorvell::sim
