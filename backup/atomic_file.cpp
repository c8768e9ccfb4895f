/*
 * Writes a file under a random temporary name beside its target, then renames it over the target
 * once the bytes are flushed, so a reader sees either the old file or the whole new one.
 * AtomicFile holds the target, the temporary path and the open native file. Write streams bytes
 * and starts write-back every 8 MiB; Commit flushes, closes, renames and may sync the folder; the
 * destructor removes the temporary unless Commit got past the rename. The free functions recognize
 * temporary names so later runs can sweep leftovers, create chains of folders with each new name
 * synced into its parent, and remove trees entry by entry through the platform layer.
 */
#include "atomic_file.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <system_error>
#include <vector>

#include "utf8_path.h"

namespace hulmaris {
namespace {

using quorvell::platform::EntryKind;
using quorvell::platform::NativeFile;

// How much written data may wait in memory before the disk is asked to start on it.
constexpr std::uint64_t kWriteBackBytes = 8u << 20;

// Put between the target's name and the hex digits; the parsers look for its last occurrence, so a
// target name that itself holds the mark still parses.
constexpr std::string_view kTemporaryMark = ".hulmaris-tmp-";
constexpr std::size_t kTemporaryDigits = 16;
// The mark of temporary files written before they carried the tool's name.
constexpr std::string_view kOldTemporaryMark = ".tmp-";

std::filesystem::path TemporaryBeside(const std::filesystem::path& path) {
    std::random_device random;
    // Two random_device draws, the first shifted up 32 bits, make the number; "%016llx" zero-pads
    // it to exactly kTemporaryDigits lowercase hex digits, the only form IsTemporaryFileName
    // accepts.
    const std::uint64_t number = (std::uint64_t{random()} << 32) ^ random();
    // Room for the digits plus snprintf's terminating NUL.
    char digits[kTemporaryDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(number));
    std::filesystem::path temporary = path;
    // Appended with += so the mark extends the file name instead of adding a path element:
    // "9987.txt" becomes "9987.txt.hulmaris-tmp-" followed by the digits.
    temporary += std::string(kTemporaryMark) + digits;
    return temporary;
}

std::filesystem::path FolderOf(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    // A bare file name has an empty parent; "." lets SyncFolder work on the current folder
    // instead.
    return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

std::optional<std::string_view> TargetOfTemporaryName(std::string_view name) {
    // New-style names are tried first; rfind finds the same mark position that IsTemporaryFileName
    // checked.
    if (IsTemporaryFileName(name)) return name.substr(0, name.rfind(kTemporaryMark));
    const std::size_t mark = name.rfind(kOldTemporaryMark);
    // A mark at position 0 leaves no target name, so the name is refused.
    if (mark == std::string_view::npos || mark == 0) return std::nullopt;
    const std::string_view number = name.substr(mark + kOldTemporaryMark.size());
    // Only 1 to 20 decimal digits count: "a.txt.tmp-123" gives "a.txt", while "a.txt.tmp-" or
    // "a.txt.tmp-12x" give nothing.
    if (number.empty() || number.size() > 20 ||
        number.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return name.substr(0, mark);
}

bool IsTemporaryFileName(std::string_view name) {
    const std::size_t mark = name.rfind(kTemporaryMark);
    if (mark == std::string_view::npos || mark == 0) return false;
    const std::string_view digits = name.substr(mark + kTemporaryMark.size());
    // Uppercase hex is refused, matching the lowercase digits TemporaryBeside prints.
    return digits.size() == kTemporaryDigits &&
           std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void RemoveLeftoverTemporaries(const std::filesystem::path& folder) noexcept {
    std::error_code ec;
    std::vector<std::filesystem::path> leftovers;
    // Listing stops at the first error, so only the leftovers found until then are removed.
    for (std::filesystem::directory_iterator entry(folder, ec), end; !ec && entry != end;
         entry.increment(ec)) {
        std::error_code kindUnknown;
        // An entry whose kind cannot be read counts as no regular file and is skipped.
        if (IsTemporaryFileName(Utf8Of(entry->path().filename())) &&
            entry->is_regular_file(kindUnknown) && !entry->is_symlink(kindUnknown))
            leftovers.push_back(entry->path());
    }
    // Removal waits until the listing is done, so the folder does not change under the iterator; a
    // file that cannot be removed simply stays.
    for (const auto& path : leftovers) std::filesystem::remove(path, ec);
}

void CreateFolders(const std::filesystem::path& folder, std::error_code& ec) {
    ec.clear();
    // The missing folders, innermost first.
    std::vector<std::filesystem::path> missing;
    // Walks up from the normalized folder, collecting each path that does not exist, until an
    // existing ancestor, an error or the root: for "a/b/c" where only "a" exists, missing becomes
    // "a/b/c", "a/b".
    for (std::filesystem::path path = quorvell::platform::NormalPath(folder);; path = path.parent_path()) {
        // A trailing separator leaves an empty filename; parent_path strips it so the real last
        // folder is checked.
        if (!path.has_filename()) path = path.parent_path();  // a trailing separator
        if (path.empty() || quorvell::platform::StatusOf(path, true, ec).kind != EntryKind::kNone ||
            ec)
            break;
        missing.push_back(path);
        // The root is its own parent, which ends the walk.
        if (path == path.parent_path()) break;
    }
    // A status error aborts before any folder is made.
    if (ec) return;
    // Outermost first, so each folder's parent exists when it is made.
    for (auto path = missing.rbegin(); path != missing.rend(); ++path) {
        if (!quorvell::platform::MakeFolder(*path, ec)) {
            if (ec) return;
            continue;  // made meanwhile by someone else
        }
        try {
            // SyncFolder throws; its code is moved into ec so this overload reports only through
            // ec.
            quorvell::platform::SyncFolder(FolderOf(*path));
        } catch (const std::filesystem::filesystem_error& error) {
            ec = error.code();
            return;
        }
    }
}

void CreateFolders(const std::filesystem::path& folder) {
    std::error_code ec;
    CreateFolders(folder, ec);
    if (ec) throw std::filesystem::filesystem_error("cannot create the folder", folder, ec);
}

namespace {

// Removes `path`, of the kind given, with all it holds when it is a folder.
void RemoveTree(const std::filesystem::path& path, EntryKind kind) {
    std::error_code ec;
    if (kind == EntryKind::kFolder) {
        const auto entries = quorvell::platform::ListFolder(path, ec);
        if (ec) throw std::filesystem::filesystem_error("cannot read the folder", path, ec);
        for (const auto& entry : entries) RemoveTree(path / entry.name, entry.kind);
    }
    // The first failure throws; entries removed before it stay removed.
    if (quorvell::platform::RemoveEntry(path, ec); ec)
        throw std::filesystem::filesystem_error("cannot remove", path, ec);
}

}  // namespace

void RemoveFolderTree(const std::filesystem::path& folder) {
    std::error_code ec;
    const EntryKind kind = quorvell::platform::StatusOf(folder, false, ec).kind;
    if (ec) throw std::filesystem::filesystem_error("cannot remove", folder, ec);
    // A path that does not exist is no error and removes nothing.
    if (kind != EntryKind::kNone) RemoveTree(folder, kind);
}

void AtomicFile::Fail(const std::string& what, const std::filesystem::path& path,
                      std::error_code error) const {
    // Builds messages such as "cannot write the snapshot file" from the kind passed to the
    // constructor.
    throw std::filesystem::filesystem_error(what + " the " + FKind, path, error);
}

// Created exclusively (an existing file is never reused) and written unbuffered.
AtomicFile::AtomicFile(std::filesystem::path target, std::string kind)
    : FTarget(std::move(target)), FTemporary(TemporaryBeside(FTarget)), FKind(std::move(kind)) {
    std::error_code ec;
    FFile = NativeFile(FTemporary, NativeFile::Mode::kCreateNew, ec);
    // The throw leaves the constructor, so no destructor runs; nothing was created that would need
    // removing.
    if (ec) Fail("cannot create", FTemporary, ec);
}

AtomicFile::~AtomicFile() {
    (void)FFile.Close();
    std::error_code ignored;
    // Covers both a file dropped unwritten and a Commit that threw before the rename.
    if (!FCommitted) quorvell::platform::RemoveEntry(FTemporary, ignored);
}

void AtomicFile::Write(std::string_view bytes) {
    // Errors name the target, not the temporary path.
    if (const std::error_code ec = FFile.Write(bytes)) Fail("cannot write", FTarget, ec);
    FWritten += bytes.size();
    // The disk writes what has come so far while more arrives, so the flush of Commit finds
    // little left to do.
    if (FWritten - FWrittenBack >= kWriteBackBytes) {
        FFile.StartWriteBack(FWrittenBack, FWritten - FWrittenBack);
        FWrittenBack = FWritten;
    }
}

// The bytes are on disk before the rename makes them visible.
void AtomicFile::Commit(FolderSync folderSync) {
    // Flushing before the close and rename keeps a crash from exposing a target with missing
    // bytes.
    if (const std::error_code ec = FFile.Flush()) Fail("cannot write", FTarget, ec);
    if (const std::error_code ec = FFile.Close()) Fail("cannot write", FTarget, ec);
    if (const std::error_code ec = quorvell::platform::RenameOver(FTemporary, FTarget))
        throw std::filesystem::filesystem_error("cannot replace the " + FKind, FTemporary, FTarget,
                                                ec);
    // Set right after the rename, because the temporary name is gone then; a SyncFolder failure
    // that follows still leaves the file committed.
    FCommitted = true;
    if (folderSync == FolderSync::kNow) quorvell::platform::SyncFolder(FolderOf(FTarget));
}

}  // namespace hulmaris
