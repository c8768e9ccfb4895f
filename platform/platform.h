#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// What the library and the tool need of the operating system, in one place: errors and their
// text, UTF-16, the local time, the program's path and arguments, the console, files written
// natively (flushed, renamed, locked), and the digests of the platform's crypto library. One
// source per platform implements it (platform_posix.cpp, platform_windows.cpp); nothing outside
// them includes a system header for these. Internal: no installed header names it.
namespace quorvell::platform {

// --- Errors -----------------------------------------------------------------------------------

// The error the last failed system call left: GetLastError on Windows, errno elsewhere.
std::error_code LastError();

// The system's text for `error`, as UTF-8 without a trailing line end. Windows words its own
// errors in the process's ANSI code page, which would garble the umlauts of a German system's
// messages: its texts are asked for as UTF-16.
std::string ErrorText(const std::error_code& error);

// --- Text --------------------------------------------------------------------------------------

// UTF-16 as UTF-8; nothing when it is broken (a surrogate without its partner).
std::optional<std::string> Utf8FromUtf16(std::u16string_view text);
// The same, each surrogate without its partner given as U+FFFD, as Windows converts a name
// that holds one.
std::string Utf8FromUtf16Replacing(std::u16string_view text);
// UTF-8 as UTF-16; each ill-formed part of a sequence (the longest start of a well-formed
// sequence, or else one byte) becomes one U+FFFD.
std::u16string Utf16FromUtf8(std::string_view text);
// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// --- Time and the program ----------------------------------------------------------------------

// `when` in the local time zone.
std::tm LocalTime(std::time_t when);

// `path` in a form that may pass the 260 characters of a plain Windows path: there, when it is
// that long, absolute with "\\?\" before it ("\\?\UNC\" for a share) and "\" for every
// separator; a shorter path, and every path elsewhere, is `path` itself. A path that has the
// form already is left as it is.
std::filesystem::path ExtendedLengthPath(const std::filesystem::path& path);

// `path`.lexically_normal(), but a path in the extended-length form, normal by its making, as it
// is: lexically_normal would take its "\\?\" apart.
std::filesystem::path NormalPath(const std::filesystem::path& path);

// Whether `stream` goes to a terminal (on Windows a console) rather than a file or a pipe.
bool StreamIsTerminal(std::FILE* stream);

// The running program's file, as the system names it.
std::filesystem::path ExecutablePath();

// The program's arguments in UTF-8, the program's name first. Windows hands a narrow main its
// arguments in the ANSI code page, which cannot hold every file name: there the wide command
// line is read instead of argv.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// --- Console -----------------------------------------------------------------------------------

// The line end of text for people: CR LF on Windows, LF elsewhere.
std::string_view LineEnd();

// Bytes written to `stream` reach it unchanged (Windows' text mode would turn a CR LF into
// CR CR LF).
void SetBinaryMode(std::FILE* stream);

// When `stream` is a Windows console, writes `utf8` to it as the console's own wide-character
// text and returns true; otherwise writes nothing and returns false (the bytes go to the stream).
bool WriteToConsole(std::FILE* stream, std::string_view utf8);

// Whether standard input is a terminal a person types at (on Windows a console: the NUL device
// is a character device too).
bool StandardInputIsTerminal();

// --- Files -------------------------------------------------------------------------------------

// A file opened with the system's own calls, unbuffered. Closing it frees its lock.
class NativeFile {
public:
    enum class Mode {
        // A new file for writing; fails when the name is taken. Shared with no other opener on
        // Windows; elsewhere mode 0644 under the umask.
        kCreateNew,
        // Created, or an existing one emptied, for this opener alone: a second one fails instead
        // of mixing its bytes in (on Windows by sharing nothing; elsewhere by an flock taken
        // before the file is emptied). Outside Windows readable and writable by its owner only,
        // set again on the open file whatever the umask or the mode of an older file.
        kCreateAlone,
        // Opened, or created empty, shared with every other opener: a file to lock (TryLock).
        kOpenShared,
    };

    NativeFile() = default;
    // On failure `ec` is set and the file is not open.
    NativeFile(const std::filesystem::path& path, Mode mode, std::error_code& ec);
    ~NativeFile();
    NativeFile(NativeFile&& other) noexcept;
    NativeFile& operator=(NativeFile&& other) noexcept;

    bool IsOpen() const noexcept;

    // Takes the exclusive lock of the whole file without waiting (flock, LockFileEx): true when
    // taken; false when another holder has it (`ec` clear) or when locking failed (`ec` set).
    // The system frees it when the file is closed, however the process ends.
    bool TryLock(std::error_code& ec);

    // Writes all of `bytes`, or returns what stopped it.
    std::error_code Write(std::string_view bytes);

    // Asks the disk to start writing `length` bytes from `offset`, so that a later Flush finds
    // little left to do. Only a hint, and only on Linux; a failure shows at the Flush.
    void StartWriteBack(std::uint64_t offset, std::uint64_t length) noexcept;

    // What was written is on the disk (fsync, FlushFileBuffers).
    std::error_code Flush();

    // Closes the file (and frees its lock); its error, if closing failed.
    std::error_code Close();

private:
    // A file descriptor, or a Windows HANDLE; -1 (INVALID_HANDLE_VALUE) is none.
    std::intptr_t FHandle = -1;
    bool FLocked = false;
};

// --- Names past 260 characters ------------------------------------------------------------------
// A server's file names may make paths longer than the 260 characters of a plain Windows path,
// and the C runtime's status calls under std::filesystem refuse the extended-length form that
// reaches past them. These calls take any form of a path; on Windows they act on the
// extended-length form of its absolute path, elsewhere on the path as it is.

enum class EntryKind { kNone, kFile, kFolder, kOther };

struct EntryStatus {
    EntryKind kind = EntryKind::kNone;
    std::uint64_t size = 0;  // of a file
};

// What `path` names; a symbolic link (on Windows any reparse point) is followed when
// `followLink`, else it is kOther. Nothing there is kNone with `ec` clear; `ec` is set when the
// system cannot tell.
EntryStatus StatusOf(const std::filesystem::path& path, bool followLink, std::error_code& ec);

// Makes the folder `path` in its parent, which exists: true when made; false when a folder is
// there already (`ec` clear) or making it failed (`ec` set, also when a file has the name).
bool MakeFolder(const std::filesystem::path& path, std::error_code& ec);

// Removes the file, or the empty folder, `path` (a symbolic link itself, not what it names):
// true when removed; false when nothing was there (`ec` clear) or removing it failed (`ec` set,
// also for a folder that is not empty).
bool RemoveEntry(const std::filesystem::path& path, std::error_code& ec);

struct FolderEntry {
    std::filesystem::path name;
    EntryKind kind = EntryKind::kNone;  // a symbolic link not followed: kOther
};

// The entries of the folder `path`, without "." and "..", in no particular order. Empty with
// `ec` set when the folder cannot be read.
std::vector<FolderEntry> ListFolder(const std::filesystem::path& path, std::error_code& ec);

// Renames `from` over `to` in one step, replacing a file there. On Windows the rename is written
// through (MOVEFILE_WRITE_THROUGH); elsewhere the new name needs SyncFolder to survive a crash.
std::error_code RenameOver(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a change of names in `folder` (a file renamed into it, a folder made in it) durable: on
// Linux the folder itself is synced to disk, as a file's fsync does not cover its name; a file
// system that cannot sync a folder is taken as it is. On Windows there is nothing to do (see
// RenameOver). Throws std::filesystem::filesystem_error.
void SyncFolder(const std::filesystem::path& folder);

// --- Digests of the platform's crypto library (OpenSSL's libcrypto, Windows' CNG) ---------------

using Sha256Digest = std::array<unsigned char, 32>;
using Sha1Digest = std::array<unsigned char, 20>;

// SHA-256 of bytes handed over in pieces; the library uses the processor's SHA instructions.
// Failures of the library throw std::runtime_error.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(std::string_view bytes);
    // No Update may follow.
    Sha256Digest Finish();

private:
    struct State;
    std::unique_ptr<State> FState;
};

// HMAC-SHA1 of `data` under `key`. Throws std::runtime_error when the library fails.
Sha1Digest HmacSha1(std::string_view key, std::string_view data);

}  // namespace quorvell::platform
