// The platform on Linux (and POSIX systems like it), with OpenSSL's libcrypto.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "platform.h"

namespace quorvell::platform {
namespace {

// EINTR is no failure: the call is made again.
template <class Call>
auto Retried(Call call) {
    // Loops only while the call fails with EINTR, so a signal that interrupts a blocking call does
    // not turn into an error. Any other result, success or failure, is returned with errno left as
    // the call set it, so the caller can still read LastError.
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

}  // namespace

// errno is wrapped in the generic category, so the error compares equal to std::errc values such
// as std::errc::file_exists.
std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

// The generic category's message is the C library's text for the errno value.
std::string ErrorText(const std::error_code& error) { return error.message(); }

std::tm LocalTime(std::time_t when) {
    std::tm local{};
    // The result is not checked: when the conversion fails, the zero-filled tm is returned.
    localtime_r(&when, &local);
    return local;
}

// Outside Windows no path needs the extended-length form.
std::filesystem::path ExtendedLengthPath(const std::filesystem::path& path) { return path; }

std::filesystem::path NormalPath(const std::filesystem::path& path) {
    return path.lexically_normal();
}

bool StreamIsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

// The kernel's link for the running process names its file; read_symlink throws filesystem_error
// when it cannot be read.
std::filesystem::path ExecutablePath() { return std::filesystem::read_symlink("/proc/self/exe"); }

// The arguments are copied byte for byte as argv holds them.
std::vector<std::string> CommandLineArguments(int argc, char** argv) { return {argv, argv + argc}; }

std::string_view LineEnd() { return "\n"; }

void SetBinaryMode(std::FILE*) {}

bool WriteToConsole(std::FILE*, std::string_view) { return false; }

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) != 0; }

// On every failure `ec` is set and FHandle ends at -1, so IsOpen is false.
NativeFile::NativeFile(const std::filesystem::path& path, Mode mode, std::error_code& ec) {
    ec.clear();
    int fd = -1;
    switch (mode) {
        case Mode::kCreateNew:
            // O_EXCL makes the open fail when the name exists, and O_CLOEXEC keeps the descriptor
            // out of child processes.
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            break;
        case Mode::kCreateAlone:
        case Mode::kOpenShared:
            // No O_TRUNC is passed: emptying waits until the flock below is held.
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                        mode == Mode::kCreateAlone ? 0600 : 0644);
            break;
    }
    if (fd < 0) {
        ec = LastError();
        return;
    }
    FHandle = fd;
    // Lock before emptying, so a second opener never wipes the file the first one is writing.
    if (mode == Mode::kCreateAlone &&
        (Retried([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0 || ::fchmod(fd, 0600) != 0 ||
         ::ftruncate(fd, 0) != 0)) {
        ec = LastError();
        Close();
    }
}

NativeFile::~NativeFile() { Close(); }

NativeFile::NativeFile(NativeFile&& other) noexcept
    : FHandle(std::exchange(other.FHandle, -1)), FLocked(std::exchange(other.FLocked, false)) {}

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept {
    if (this != &other) {
        Close();
        FHandle = std::exchange(other.FHandle, -1);
        FLocked = std::exchange(other.FLocked, false);
    }
    return *this;
}

bool NativeFile::IsOpen() const noexcept { return FHandle >= 0; }

bool NativeFile::TryLock(std::error_code& ec) {
    ec.clear();
    // A non-blocking flock on an already locked file fails with EWOULDBLOCK. That case is the
    // "held elsewhere" answer, and `ec` stays clear for it.
    if (Retried([&] { return ::flock(static_cast<int>(FHandle), LOCK_EX | LOCK_NB); }) == 0)
        return FLocked = true;
    if (errno != EWOULDBLOCK) ec = LastError();
    return false;
}

std::error_code NativeFile::Write(std::string_view bytes) {
    // write may take fewer bytes than asked, so the loop goes on with whatever is left.
    while (!bytes.empty()) {
        const ssize_t written =
            Retried([&] { return ::write(static_cast<int>(FHandle), bytes.data(), bytes.size()); });
        if (written < 0) return LastError();
        // A zero-byte write is reported as io_error, which keeps the loop from spinning without
        // progress.
        if (written == 0) return std::make_error_code(std::errc::io_error);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// The result of sync_file_range is ignored: the call is only a hint.
void NativeFile::StartWriteBack([[maybe_unused]] std::uint64_t offset,
                                [[maybe_unused]] std::uint64_t length) noexcept {
#ifdef __linux__
    ::sync_file_range(static_cast<int>(FHandle), static_cast<off64_t>(offset),
                      static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
#endif
}

std::error_code NativeFile::Flush() {
    // fsync blocks until the file's data has reached the disk.
    if (::fsync(static_cast<int>(FHandle)) != 0) return LastError();
    return {};
}

std::error_code NativeFile::Close() {
    // Closing a closed or never-opened file does nothing and reports no error, so the destructor
    // may call this after an explicit Close.
    if (FHandle < 0) return {};
    // Not retried on EINTR: the descriptor is gone either way on Linux.
    const bool closed = ::close(static_cast<int>(FHandle)) == 0;
    const std::error_code error = closed ? std::error_code() : LastError();
    // The handle is reset even when close failed, so the descriptor is never closed twice.
    FHandle = -1;
    FLocked = false;
    return error;
}

std::error_code RenameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
    // rename replaces `to` atomically.
    if (::rename(from.c_str(), to.c_str()) != 0) return LastError();
    return {};
}

EntryStatus StatusOf(const std::filesystem::path& path, bool followLink, std::error_code& ec) {
    struct stat info {};
    // lstat reports a symbolic link itself, which then falls through to kOther below.
    if ((followLink ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) {
        // ENOTDIR (a part of the path is a file) means nothing is there, just as ENOENT does.
        if (errno == ENOENT || errno == ENOTDIR)
            ec.clear();
        else
            ec = LastError();
        return {};
    }
    ec.clear();
    // Only regular files carry a size; folders and everything else get 0.
    if (S_ISREG(info.st_mode)) return {EntryKind::kFile, static_cast<std::uint64_t>(info.st_size)};
    return {S_ISDIR(info.st_mode) ? EntryKind::kFolder : EntryKind::kOther, 0};
}

bool MakeFolder(const std::filesystem::path& path, std::error_code& ec) {
    ec.clear();
    // Mode 0777 is narrowed by the umask.
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    const std::error_code error = LastError();
    // A name that is taken counts as "already there" only if it is a folder; StatusOf has then
    // cleared `ec`. Example: a file named `path` gives kind kFile, so `ec` becomes file_exists.
    if (error == std::errc::file_exists && StatusOf(path, true, ec).kind == EntryKind::kFolder)
        return false;
    ec = error;
    return false;
}

bool RemoveEntry(const std::filesystem::path& path, std::error_code& ec) {
    ec.clear();
    // POSIX remove unlinks a file or link, or removes an empty folder.
    if (std::remove(path.c_str()) == 0) return true;
    if (errno != ENOENT) ec = LastError();
    return false;
}

std::vector<FolderEntry> ListFolder(const std::filesystem::path& path, std::error_code& ec) {
    ec.clear();
    std::vector<FolderEntry> entries;
    DIR* folder = ::opendir(path.c_str());
    if (!folder) {
        ec = LastError();
        return entries;
    }
    for (;;) {
        // readdir returns null both at the end and on failure, so errno is zeroed first to tell
        // the two apart.
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (!entry) {
            if (errno != 0) {
                ec = LastError();
                // After a read error the partial list is dropped, which matches the header's
                // "empty with `ec` set".
                entries.clear();
            }
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        EntryKind kind = entry->d_type == DT_REG   ? EntryKind::kFile
                         : entry->d_type == DT_DIR ? EntryKind::kFolder
                                                   : EntryKind::kOther;
        // Some file systems leave the kind to a status call.
        if (entry->d_type == DT_UNKNOWN) {
            std::error_code unknown;
            // lstat keeps a link as kOther. Its own error is dropped, and that entry's kind is
            // then kNone.
            kind = StatusOf(path / name, false, unknown).kind;
        }
        entries.push_back({std::filesystem::path(name), kind});
    }
    ::closedir(folder);
    return entries;
}

void SyncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::filesystem::filesystem_error("cannot open the folder to sync it", folder,
                                                LastError());
    // errno is captured before close can change it.
    const bool synced = ::fsync(fd) == 0;
    const std::error_code error = LastError();
    ::close(fd);
    // A file system that cannot sync a folder says so; its names are then as safe as it makes them.
    if (!synced && error != std::errc::invalid_argument && error != std::errc::not_supported)
        throw std::filesystem::filesystem_error("cannot sync the folder", folder, error);
}

struct Sha256::State {
    // EVP_MD_CTX_new returns null when it fails, and the constructor checks for this.
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

namespace {
// OpenSSL's EVP calls return 1 on success.
void Check(int result, const char* what) {
    if (result != 1)
        throw std::runtime_error(std::string("SHA-256 (OpenSSL): ") + what + " failed");
}
}  // namespace

Sha256::Sha256() : FState(std::make_unique<State>()) {
    if (!FState->context) throw std::runtime_error("SHA-256 (OpenSSL): EVP_MD_CTX_new failed");
    Check(EVP_DigestInit_ex(FState->context, EVP_sha256(), nullptr), "EVP_DigestInit_ex");
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
    Check(EVP_DigestUpdate(FState->context, bytes.data(), bytes.size()), "EVP_DigestUpdate");
}

Sha256Digest Sha256::Finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    // `length` is not checked: SHA-256 always yields 32 bytes.
    Check(EVP_DigestFinal_ex(FState->context, digest.data(), &length), "EVP_DigestFinal_ex");
    return digest;
}

Sha1Digest HmacSha1(std::string_view key, std::string_view data) {
    Sha1Digest digest{};
    unsigned int length = 0;
    // HMAC returns null on failure; a length other than 20 bytes is refused as well.
    if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data(),
              &length) ||
        length != digest.size())
        throw std::runtime_error("HMAC-SHA1 (OpenSSL) failed");
    return digest;
}

}  // namespace quorvell::platform
