/*
 * Generates SSH host key files for tests by running ssh-keygen, and reads key fingerprints the
 * same way. Get hands out one instance per process, made on first use. Its constructor creates a
 * private temporary folder, and its destructor removes that folder with everything in it when the
 * process ends. Each key getter writes its key into that folder only when the file is not there
 * yet, so later calls reuse the same key. Output runs every command through a pipe and throws if
 * the command cannot start or exits non-zero.
 */
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quorvell::testing {

// Host key files made with OpenSSH's ssh-keygen when first asked for, once per test process,
// in a folder of their own that goes with the process.
class KeyFiles {
public:
    static KeyFiles& Get() {
        // A function-local static is built on the first call and destroyed at program exit, which
        // is what removes the folder.
        static KeyFiles keys;
        return keys;
    }

    std::filesystem::path OpenSsh() { return Made("rsa_openssh", "-t rsa -b 2048"); }
    std::filesystem::path Pem() { return Made("rsa_pem", "-t rsa -b 2048 -m PEM"); }
    std::filesystem::path Ed25519() { return Made("ed25519", "-t ed25519"); }
    const std::filesystem::path& Folder() const { return FDir; }

    // "SHA256:..." as ssh-keygen shows it for the key's public half.
    static std::string Fingerprint(const std::filesystem::path& key) {
        const std::string out = Output("ssh-keygen -l -E sha256 -f '" + key.string() + ".pub'");
        // The fingerprint is the text between the first and second space, e.g. "256 SHA256:abc x"
        // gives "SHA256:abc".
        const std::size_t from = out.find(' ') + 1;
        return out.substr(from, out.find(' ', from) - from);
    }

private:
    KeyFiles() {
        std::string dir =
            (std::filesystem::temp_directory_path() / "quorvell-ssh-keys-XXXXXX").string();
        // mkdtemp overwrites the trailing XXXXXX inside the buffer itself, so the path is kept in
        // a mutable string and its data() is passed.
        if (!mkdtemp(dir.data())) throw std::runtime_error("mkdtemp failed");
        FDir = dir;
    }
    ~KeyFiles() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(FDir, ec);
    }

    static std::string Output(const std::string& command) {
        std::FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) throw std::runtime_error("popen failed");
        std::string out;
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
        if (pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
        return out;
    }

    std::filesystem::path Made(const std::string& name, const std::string& options) {
        const std::filesystem::path key = FDir / name;
        // An empty passphrase and an empty comment keep ssh-keygen from prompting, since the pipe
        // gives it no terminal.
        if (!std::filesystem::exists(key))
            Output("ssh-keygen -q -N '' -C '' " + options + " -f '" + key.string() + "'");
        return key;
    }

    std::filesystem::path FDir;
};

}  // namespace quorvell::testing
