#include "protocol_log.h"

#include <system_error>

namespace quorvell {

// Owner only outside Windows: the log holds what the server said, and what it holds back of
// secrets is only as safe as the file.
ProtocolLog::ProtocolLog(const std::filesystem::path& path) {
    std::error_code ec;
    FFile = platform::NativeFile(path, platform::NativeFile::Mode::kCreateAlone, ec);
    if (ec) throw std::filesystem::filesystem_error("cannot create the protocol log", path, ec);
}

ProtocolLog::~ProtocolLog() = default;

// A full disk must not break the command exchange: what cannot be written is dropped.
void ProtocolLog::Write(const std::string& bytes) { (void)FFile.Write(bytes); }

void ProtocolLog::Sent(std::string_view bytes) {
    FScratch.clear();
    FSentMasker.Feed(bytes, FScratch);
    FSentMasker.Flush(FScratch);
    Write(FScratch);
}

void ProtocolLog::SentPart(std::string_view bytes) {
    FScratch.clear();
    FSentMasker.Feed(bytes, FScratch);
    Write(FScratch);
}

void ProtocolLog::SentEnd() {
    FScratch.clear();
    FSentMasker.Flush(FScratch);
    Write(FScratch);
}

void ProtocolLog::Received(std::string_view bytes) {
    FScratch.clear();
    FReceivedMasker.Feed(bytes, FScratch);
    Write(FScratch);
}

void ProtocolLog::ReceivedStderr(std::string_view bytes) {
    FScratch = "<stderr>";
    FStderrMasker.Feed(bytes, FScratch);
    FScratch += "</stderr>";
    Write(FScratch);
}

void ProtocolLog::FlushReceived() {
    FScratch.clear();
    FReceivedMasker.Flush(FScratch);
    Write(FScratch);
    FScratch.clear();
    FStderrMasker.Flush(FScratch);
    if (!FScratch.empty()) Write("<stderr>" + FScratch + "</stderr>");
}

}  // namespace quorvell
