// The platform on Windows, with CNG for the digests.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

// After windows.h, whose types they use.
#include <bcrypt.h>
#include <shellapi.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform.h"

namespace quorvell::platform {
namespace {

// NativeFile keeps the HANDLE as an intptr_t, where -1 is INVALID_HANDLE_VALUE.
HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// wchar_t is 16 bits on Windows, so each UTF-16 unit copies across unchanged.
std::u16string Utf16Of(const wchar_t* wide, std::size_t length) {
    return std::u16string(wide, wide + length);
}

}  // namespace

std::error_code LastError() {
    // The system category lets ErrorText ask FormatMessageW for the error's text.
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

std::string ErrorText(const std::error_code& error) {
    // Errors from other categories, such as std::errc::io_error made by Write, keep the library's
    // message.
    if (error.category() != std::system_category()) return error.message();
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and writes a pointer to it
    // through `text`, and LocalFree releases it afterwards. Language 0 leaves the choice of
    // language to the system.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&text), 0,
        nullptr);
    std::u16string wide = text ? Utf16Of(text, length) : std::u16string();
    LocalFree(text);
    // Trailing CR, LF and blanks are stripped so the header's promise of no trailing line end
    // holds. If nothing is left, the library's message is used instead.
    while (!wide.empty() && (wide.back() == u'\r' || wide.back() == u'\n' || wide.back() == u' '))
        wide.pop_back();
    if (wide.empty()) return error.message();
    return Utf8FromUtf16Replacing(wide);
}

std::tm LocalTime(std::time_t when) {
    std::tm local{};
    // localtime_s takes its arguments in the reverse order of localtime_r.
    localtime_s(&local, &when);
    return local;
}

namespace {

// The extended-length form of `full`, an absolute path with "\\" for every separator.
std::wstring ExtendedForm(const std::wstring& full) {
    // "C:\a\b" becomes "\\?\C:\a\b". The share "\\srv\s\x" becomes "\\?\UNC\srv\s\x", with its
    // leading pair of backslashes dropped. A path already in the form is returned unchanged.
    if (full.starts_with(L"\\\\?\\")) return full;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// `path` as the native calls below take it, whatever its length: the extended-length form of
// its absolute path. Empty with `ec` set when no absolute path can be made of it.
std::wstring LongForm(const std::filesystem::path& path, std::error_code& ec) {
    ec.clear();
    // A path already in the extended-length form passes unchanged, because absolute() would take
    // its prefix apart.
    if (path.native().starts_with(L"\\\\?\\")) return path.native();
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec) return {};
    return ExtendedForm(std::filesystem::path(full).make_preferred().native());
}

bool IsNotFound(DWORD error) {
    // Both errors mean that nothing is there, so callers leave `ec` clear for them.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

EntryKind KindOf(DWORD attributes) {
    // The reparse bit is tested first: a folder link carries the directory bit as well.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kOther;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::kFolder : EntryKind::kFile;
}

// For example, high 1 and low 5 give 4294967301.
std::uint64_t SizeOf(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

}  // namespace

std::filesystem::path ExtendedLengthPath(const std::filesystem::path& path) {
    const std::wstring& given = path.native();
    if (given.starts_with(L"\\\\?\\")) return path;
    // The overload of absolute() without `ec` throws filesystem_error when it fails.
    const std::wstring full = std::filesystem::absolute(path).make_preferred().native();
    // The C runtime's status calls under std::filesystem refuse the \\?\ form, so it is taken
    // only where a plain path cannot reach (MAX_PATH less room for a file name in a folder).
    if (full.size() < MAX_PATH - 12) return path;
    return ExtendedForm(full);
}

std::filesystem::path NormalPath(const std::filesystem::path& path) {
    if (path.native().starts_with(L"\\\\?\\")) return path;
    return path.lexically_normal();
}

EntryStatus StatusOf(const std::filesystem::path& path, bool followLink, std::error_code& ec) {
    // If no absolute path can be made, the result is kNone with `ec` set.
    const std::wstring native = LongForm(path, ec);
    if (ec) return {};
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // GetFileAttributesExW describes a reparse point itself, not what it leads to.
    if (!GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data)) {
        if (!IsNotFound(GetLastError())) ec = LastError();
        return {};
    }
    // An ordinary entry, or a link that is not followed, is classified from the attributes already
    // read.
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !followLink) {
        const EntryKind kind = KindOf(data.dwFileAttributes);
        return {kind, kind == EntryKind::kFile ? SizeOf(data.nFileSizeHigh, data.nFileSizeLow) : 0};
    }
    // A link: what it leads to, as opening it finds.
    const HANDLE handle =
        CreateFileW(native.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (!IsNotFound(GetLastError())) ec = LastError();
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info);
    // The error is read before CloseHandle can overwrite it.
    if (!known) ec = LastError();
    CloseHandle(handle);
    if (!known) return {};
    const EntryKind kind =
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::kFolder : EntryKind::kFile;
    return {kind, kind == EntryKind::kFile ? SizeOf(info.nFileSizeHigh, info.nFileSizeLow) : 0};
}

bool MakeFolder(const std::filesystem::path& path, std::error_code& ec) {
    const std::wstring native = LongForm(path, ec);
    if (ec) return false;
    if (CreateDirectoryW(native.c_str(), nullptr)) return true;
    // The error is saved before StatusOf makes calls of its own. `ec` stays clear only when the
    // existing entry is a folder.
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS && StatusOf(path, true, ec).kind == EntryKind::kFolder)
        return false;
    ec = std::error_code(static_cast<int>(error), std::system_category());
    return false;
}

bool RemoveEntry(const std::filesystem::path& path, std::error_code& ec) {
    const std::wstring native = LongForm(path, ec);
    if (ec) return false;
    // GetFileAttributesW does not follow a link, so its attributes pick the call that removes the
    // link itself.
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!IsNotFound(GetLastError())) ec = LastError();
        return false;
    }
    // A folder link goes as a folder does, leaving what it leads to.
    const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(native.c_str())
                                                                 : DeleteFileW(native.c_str());
    // RemoveDirectoryW fails for a folder that is not empty, and `ec` is then set.
    if (!removed) ec = LastError();
    return removed;
}

std::vector<FolderEntry> ListFolder(const std::filesystem::path& path, std::error_code& ec) {
    std::vector<FolderEntry> entries;
    const std::wstring native = LongForm(path, ec);
    if (ec) return entries;
    WIN32_FIND_DATAW found{};
    // A root such as "\\?\C:\" already ends in a backslash, so only "*" is added to it.
    const std::wstring pattern = native + (native.ends_with(L'\\') ? L"*" : L"\\*");
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        // Even an empty folder holds "." and "..": nothing found is a folder that is not there.
        ec = LastError();
        return entries;
    }
    do {
        const std::wstring_view name = found.cFileName;
        // In a do-while loop, `continue` jumps to the condition, so FindNextFileW still moves past
        // "." and "..".
        if (name == L"." || name == L"..") continue;
        // Reparse points come out as kOther, since links are not followed here.
        entries.push_back({std::filesystem::path(name), KindOf(found.dwFileAttributes)});
    } while (FindNextFileW(search, &found));
    // FindNextFileW ends with ERROR_NO_MORE_FILES. Any other last error is a failure, and the
    // entries gathered so far are dropped. This must be read before FindClose.
    if (GetLastError() != ERROR_NO_MORE_FILES) {
        ec = LastError();
        entries.clear();
    }
    FindClose(search);
    return entries;
}

bool StreamIsTerminal(std::FILE* stream) {
    DWORD mode = 0;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    // GetConsoleMode succeeds only on a console handle, so files, pipes and the NUL device all
    // fail it.
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

std::filesystem::path ExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    // When the name is cut off, GetModuleFileNameW returns the full buffer size. The buffer then
    // doubles (260, 520, 1040 and so on) until the length fits below its size.
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            throw std::system_error(LastError(), "GetModuleFileNameW");
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<std::string> CommandLineArguments(int, char**) {
    int count = 0;
    // argc and argv are not used. If CommandLineToArgvW fails it returns null, and the result is
    // then empty; LocalFree frees the array it allocated.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; wide && i < count; ++i)
        args.push_back(Utf8FromUtf16Replacing(Utf16Of(wide[i], wcslen(wide[i]))));
    LocalFree(wide);
    return args;
}

std::string_view LineEnd() { return "\r\n"; }

// _O_BINARY stops the C runtime from turning LF into CR LF on output.
void SetBinaryMode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

bool WriteToConsole(std::FILE* stream, std::string_view utf8) {
    const HANDLE out = AsHandle(_get_osfhandle(_fileno(stream)));
    DWORD mode;
    // Only a console accepts WriteConsoleW; for any other stream the caller writes the bytes
    // itself.
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
    // Ill-formed UTF-8 reaches the console as U+FFFD. The result of WriteConsoleW is not checked.
    const std::u16string text = Utf16FromUtf8(utf8);
    const std::wstring wide(text.begin(), text.end());
    DWORD written;
    WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return true;
}

bool StandardInputIsTerminal() {
    DWORD mode;
    // STD_INPUT_HANDLE is tested for console mode; redirected input fails the test.
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

NativeFile::NativeFile(const std::filesystem::path& path, Mode mode, std::error_code& ec) {
    ec.clear();
    HANDLE handle = INVALID_HANDLE_VALUE;
    switch (mode) {
        case Mode::kCreateNew:
            // With share mode 0 no other opener can reach the file while it is open. CREATE_NEW
            // fails when the name exists.
            handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            break;
        case Mode::kCreateAlone:
            // With share mode 0 a second opener's CREATE_ALWAYS fails with a sharing violation
            // before it can empty the file. The emptying happens as part of this open.
            handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            break;
        case Mode::kOpenShared:
            // The byte-range lock is what excludes, not the open.
            handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            break;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        ec = LastError();
        return;
    }
    FHandle = reinterpret_cast<std::intptr_t>(handle);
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

// -1 here is INVALID_HANDLE_VALUE.
bool NativeFile::IsOpen() const noexcept { return FHandle != -1; }

bool NativeFile::TryLock(std::error_code& ec) {
    ec.clear();
    // A zeroed OVERLAPPED sets the start offset to 0. MAXDWORD in both length halves covers every
    // offset, which is the whole file.
    OVERLAPPED whole{};
    if (LockFileEx(AsHandle(FHandle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   MAXDWORD, MAXDWORD, &whole))
        return FLocked = true;
    // ERROR_LOCK_VIOLATION is the answer when another handle holds the lock, and `ec` stays clear
    // for it.
    if (GetLastError() != ERROR_LOCK_VIOLATION) ec = LastError();
    return false;
}

std::error_code NativeFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes at most 4 GiB less one byte at a time.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(AsHandle(FHandle), bytes.data(), chunk, &written, nullptr))
            return LastError();
        // A zero-byte write is reported as io_error so the loop cannot spin.
        if (written == 0) return std::make_error_code(std::errc::io_error);
        bytes.remove_prefix(written);
    }
    return {};
}

// Windows has no counterpart to sync_file_range, so there is nothing to start.
void NativeFile::StartWriteBack(std::uint64_t, std::uint64_t) noexcept {}

std::error_code NativeFile::Flush() {
    if (!FlushFileBuffers(AsHandle(FHandle))) return LastError();
    return {};
}

std::error_code NativeFile::Close() {
    // A closed handle gives no error, which lets the destructor follow an explicit Close.
    if (FHandle == -1) return {};
    const HANDLE handle = AsHandle(FHandle);
    // Windows frees the lock of a closed handle only some time later: at once here.
    OVERLAPPED whole{};
    // The unlock covers the same range TryLock locked; its result is ignored.
    if (FLocked) UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole);
    const bool closed = CloseHandle(handle);
    const std::error_code error = closed ? std::error_code() : LastError();
    // The handle is reset even when CloseHandle failed, so it is never closed twice.
    FHandle = -1;
    FLocked = false;
    return error;
}

std::error_code RenameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
    // MOVEFILE_REPLACE_EXISTING lets the rename take the place of a file at `to`.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return LastError();
    return {};
}

void SyncFolder(const std::filesystem::path&) {}

struct Sha256::State {
    // Both handles start out null, and the destructor frees only those that were made, the hash
    // before its provider. This also runs when the constructor throws after make_unique.
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) BCryptDestroyHash(hash);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

namespace {
void Check(NTSTATUS status, const char* what) {
    if (!BCRYPT_SUCCESS(status))
        throw std::runtime_error(std::string("SHA-256 (CNG): ") + what + " failed");
}

// CNG takes non-const byte pointers even for input it only reads.
PUCHAR Bytes(const char* text) { return reinterpret_cast<PUCHAR>(const_cast<char*>(text)); }
}  // namespace

Sha256::Sha256() : FState(std::make_unique<State>()) {
    Check(BCryptOpenAlgorithmProvider(&FState->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
          "BCryptOpenAlgorithmProvider");
    Check(BCryptCreateHash(FState->algorithm, &FState->hash, nullptr, 0, nullptr, 0, 0),
          "BCryptCreateHash");
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
    while (!bytes.empty()) {
        // BCryptHashData takes a 32-bit length.
        const std::size_t chunk = std::min<std::size_t>(bytes.size(), 1u << 30);
        Check(BCryptHashData(FState->hash, Bytes(bytes.data()), static_cast<ULONG>(chunk), 0),
              "BCryptHashData");
        bytes.remove_prefix(chunk);
    }
}

Sha256Digest Sha256::Finish() {
    Sha256Digest digest{};
    // The buffer is exactly 32 bytes, the size BCryptFinishHash requires for SHA-256.
    Check(BCryptFinishHash(FState->hash, digest.data(), static_cast<ULONG>(digest.size()), 0),
          "BCryptFinishHash");
    return digest;
}

Sha1Digest HmacSha1(std::string_view key, std::string_view data) {
    Sha1Digest digest{};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The && chain stops at the first failing call. The key becomes the HMAC secret through
    // BCryptCreateHash, and the hash is taken over `data` in a single call.
    const bool done =
        BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr,
                                                   BCRYPT_ALG_HANDLE_HMAC_FLAG)) &&
        BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, Bytes(key.data()),
                                        static_cast<ULONG>(key.size()), 0)) &&
        BCRYPT_SUCCESS(
            BCryptHashData(hash, Bytes(data.data()), static_cast<ULONG>(data.size()), 0)) &&
        BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    // Whatever handles were made are freed before the throw, on success and on failure alike.
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!done) throw std::runtime_error("HMAC-SHA1 (CNG) failed");
    return digest;
}

}  // namespace quorvell::platform
