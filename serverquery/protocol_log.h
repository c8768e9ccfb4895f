#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "log_masker.h"
#include <platform.h>

namespace quorvell {

// The protocol log: raw bytes in the order they pass, secrets masked. The file is created
// afresh and held exclusively, so a second writer fails instead of mixing its bytes in; outside
// Windows it is readable and writable by its owner only (mode 0600).
class ProtocolLog {
public:
    // Throws std::filesystem::filesystem_error when the file cannot be created or is held.
    explicit ProtocolLog(const std::filesystem::path& path);
    ~ProtocolLog();
    ProtocolLog(const ProtocolLog&) = delete;
    ProtocolLog& operator=(const ProtocolLog&) = delete;

    // A command sent in one piece.
    void Sent(std::string_view bytes);
    // A command sent in several pieces: SentEnd() after the last, so a secret cut between two
    // pieces is masked as in one.
    void SentPart(std::string_view bytes);
    void SentEnd();
    void Received(std::string_view bytes);
    // What an SSH server wrote to the channel's stderr, set apart as "<stderr>...</stderr>".
    void ReceivedStderr(std::string_view bytes);
    // After a failure: writes what the receiving masker holds back.
    void FlushReceived();

private:
    void Write(const std::string& bytes);
    LogMasker FSentMasker;
    LogMasker FReceivedMasker;
    LogMasker FStderrMasker;
    std::string FScratch;
    platform::NativeFile FFile;
};

}  // namespace quorvell
