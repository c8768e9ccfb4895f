#include "protocol_log.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvell {
namespace {

[[noreturn]] void FailFile(const std::filesystem::path& path, std::error_code ec) {
    throw std::filesystem::filesystem_error("cannot create the protocol log", path, ec);
}

}  // namespace

#ifdef _WIN32

ProtocolLog::ProtocolLog(const std::filesystem::path& path) {
    // No sharing: a second client cannot open the file while this one holds it.
    FHandle = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (FHandle == INVALID_HANDLE_VALUE)
        FailFile(path, std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

ProtocolLog::~ProtocolLog() { CloseHandle(FHandle); }

void ProtocolLog::Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(FHandle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                       &written, nullptr))
            return;  // a full disk must not break the command exchange
        done += written;
    }
}

#else

ProtocolLog::ProtocolLog(const std::filesystem::path& path) {
    // Owner only: the log holds what the server said, and what it holds back of secrets is
    // only as safe as the file. Set again on the open file, whatever the umask or the mode of a
    // log left by an earlier run.
    FFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (FFd < 0) FailFile(path, std::error_code(errno, std::generic_category()));
    // Lock before emptying, so a second client never wipes the log the first one is writing.
    if (::flock(FFd, LOCK_EX | LOCK_NB) != 0 || ::fchmod(FFd, 0600) != 0 ||
        ::ftruncate(FFd, 0) != 0) {
        const int error = errno;
        ::close(FFd);
        FailFile(path, std::error_code(error, std::generic_category()));
    }
}

ProtocolLog::~ProtocolLog() { ::close(FFd); }

void ProtocolLog::Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(FFd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // a full disk must not break the command exchange
        done += static_cast<std::size_t>(written);
    }
}

#endif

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
