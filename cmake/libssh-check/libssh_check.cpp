// Connects to an SSH server, completes the key exchange and prints the server's host key
// fingerprint and the host key algorithm negotiated; no authentication. It shows that the libssh
// which quorvell::libssh names links and works, on Windows the static build under Wine.
#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// libssh reports the algorithms it settled on only in its log:
// "<function>: Negotiated <kex>,<host key>,<cipher>,...".
std::string negotiatedHostKeyAlgorithm;

void ReadNegotiation(int, const char*, const char* message, void*) {
    constexpr std::string_view marker = "Negotiated ";
    const std::string_view text = message;
    const auto at = text.find(marker);
    if (at == std::string_view::npos) return;
    const auto algorithms = text.substr(at + marker.size());
    const auto first = algorithms.find(',');
    if (first == std::string_view::npos) return;
    const auto second = algorithms.find(',', first + 1);
    negotiatedHostKeyAlgorithm = std::string(algorithms.substr(first + 1, second - first - 1));
}

int Fail(ssh_session session, const char* what) {
    std::fprintf(stderr, "libssh-check: %s: %s\n", what, ssh_get_error(session));
    return 1;
}

int Check(ssh_session session, const char* host, unsigned port) {
    const bool processConfig = false;
    const long timeoutSeconds = 10;
    if (ssh_options_set(session, SSH_OPTIONS_HOST, host) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_PORT, &port) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_HOSTKEYS, "rsa-sha2-512,rsa-sha2-256") != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeoutSeconds) != SSH_OK)
        return Fail(session, "options");
    if (ssh_connect(session) != SSH_OK) return Fail(session, "connect");

    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK) return Fail(session, "host key");
    unsigned char* hash = nullptr;
    std::size_t hashLength = 0;
    const int hashed = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength);
    ssh_key_free(key);
    if (hashed != SSH_OK) return Fail(session, "host key hash");
    char* fingerprint = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLength);
    ssh_clean_pubkey_hash(&hash);
    if (fingerprint == nullptr) return Fail(session, "fingerprint");

    std::printf("host key fingerprint: %s\nhost key algorithm: %s\n", fingerprint,
                negotiatedHostKeyAlgorithm.c_str());
    ssh_string_free_char(fingerprint);
    ssh_disconnect(session);
    return negotiatedHostKeyAlgorithm.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: libssh-check HOST PORT\n");
        return 2;
    }
    // A static libssh has no library constructor: it is initialised here.
    if (ssh_init() != SSH_OK) {
        std::fprintf(stderr, "libssh-check: ssh_init failed\n");
        return 1;
    }
    ssh_set_log_callback(ReadNegotiation);
    ssh_set_log_level(SSH_LOG_INFO);
    ssh_session session = ssh_new();
    if (session == nullptr) {
        std::fprintf(stderr, "libssh-check: ssh_new failed\n");
        return 1;
    }
    const int status = Check(session, argv[1], static_cast<unsigned>(std::atoi(argv[2])));
    ssh_free(session);
    ssh_finalize();
    return status;
}
