/*
 * Decides which names in a day folder belong to the tool and keeps the folder's SHA256SUMS in step
 * with them. The name functions accept snapshot files and their safety copies, the files folders
 * and manifests derived from a snapshot name, and paths below a files folder. ChecksumList parses
 * and formats sha256sum text as a name-to-hash map sorted by name. DayFolderChecksums loads it on
 * construction, drops entries whose files are gone or foreign, hashes listed-kind files it lacks,
 * and rewrites the list through AtomicFile on Record or Save.
 */
#include "checksums.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "atomic_file.h"
#include "file_names.h"
#include "snapshot_file.h"
#include "utf8_path.h"

namespace hulmaris {
namespace {

constexpr std::string_view kBeforeRestore = ".before-restore-";
constexpr std::string_view kTxt = ".txt";
constexpr std::string_view kFilesSuffix = ".files";
constexpr std::size_t kHexDigits = 64;

std::size_t LeadingDigits(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    return n;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

bool IsSnapshotFileName(std::string_view name) {
    const std::size_t port = LeadingDigits(name);
    // Between 1 and 5 leading digits: "0.txt" passes, "123456.txt" and ".txt" do not.
    if (port == 0 || port > 5) return false;
    std::string_view rest = name.substr(port);
    if (rest == kTxt) return true;
    if (!rest.starts_with(kBeforeRestore)) return false;
    rest.remove_prefix(kBeforeRestore.size());
    // Exactly six digits and ".txt" must follow, as in "9987.before-restore-101530.txt".
    return LeadingDigits(rest) == 6 && rest.substr(6) == kTxt;
}

std::optional<std::int64_t> PortInFileName(std::string_view name) {
    if (!IsSnapshotFileName(name)) return std::nullopt;
    // At most five digits, so stoll cannot overflow here.
    return std::stoll(std::string(name.substr(0, LeadingDigits(name))));
}

std::string FilesFolderNameOf(std::string_view snapshotName) {
    // A name without ".txt" keeps its whole text as the stem.
    if (snapshotName.ends_with(kTxt)) snapshotName.remove_suffix(kTxt.size());
    return std::string(snapshotName) + std::string(kFilesSuffix);
}

std::string FilesManifestNameOf(std::string_view snapshotName) {
    return FilesFolderNameOf(snapshotName) + std::string(kTxt);
}

std::optional<std::string> SnapshotNameOfFilesFolder(std::string_view name) {
    if (!name.ends_with(kFilesSuffix)) return std::nullopt;
    name.remove_suffix(kFilesSuffix.size());
    std::string snapshot = std::string(name) + std::string(kTxt);
    // The round trip limits this to real snapshot names: "9987.files" gives "9987.txt",
    // "notes.files" gives nothing.
    if (!IsSnapshotFileName(snapshot)) return std::nullopt;
    return snapshot;
}

std::optional<std::string> SnapshotNameOfFilesManifest(std::string_view name) {
    if (!name.ends_with(kTxt)) return std::nullopt;
    name.remove_suffix(kTxt.size());
    // "9987.files.txt" loses ".txt" to "9987.files", which gives "9987.txt".
    return SnapshotNameOfFilesFolder(name);
}

bool IsListedName(std::string_view name) {
    if (IsSnapshotFileName(name) || SnapshotNameOfFilesManifest(name)) return true;
    const std::size_t slash = name.find('/');
    // Only the part before the first "/" must be a files folder; the rest must pass
    // IsSafeRelativePath.
    return slash != std::string_view::npos && SnapshotNameOfFilesFolder(name.substr(0, slash)) &&
           IsSafeRelativePath(name.substr(slash + 1));
}

ChecksumList ChecksumList::Parse(std::string_view text) {
    ChecksumList list;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without LF is still read, and a blank line is skipped.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Lines ending in CRLF are accepted as well.
        if (line.ends_with('\r')) line.remove_suffix(1);
        // A line needs at least one name character after the 64 digits and 2 separator characters,
        // so 66 characters or fewer are skipped.
        if (line.size() <= kHexDigits + 2) continue;
        const std::string_view hash = line.substr(0, kHexDigits);
        const std::string_view separator = line.substr(kHexDigits, 2);
        if (!std::all_of(hash.begin(), hash.end(), IsHexDigit)) continue;
        // " *" is sha256sum's binary-mode marker; either form is accepted, but Format always
        // writes two blanks.
        if (separator != "  " && separator != " *") continue;
        std::string name(line.substr(kHexDigits + 2));
        if (list.FEntries.contains(name)) list.FListedTwice.insert(name);
        // Set overwrites, so a name listed twice keeps its last hash; the hash is stored lowercase
        // so Format writes it that way.
        list.Set(name, Lower(hash));
    }
    return list;
}

ChecksumList ChecksumList::Load(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / kFileName;
    std::error_code ec;
    // exists gives false when the status cannot be read, so that case also yields an empty list.
    if (!std::filesystem::exists(path, ec)) return {};
    std::string text;
    ReadInChunks(path, [&](std::string_view bytes) { text.append(bytes); });
    return Parse(text);
}

std::string ChecksumList::Format() const {
    std::string text;
    // The map's order gives the sorted-by-name output.
    for (const auto& [name, hash] : FEntries) text.append(hash).append("  ").append(name) += '\n';
    return text;
}

std::optional<std::string> ChecksumList::Find(const std::string& name) const {
    const auto found = FEntries.find(name);
    if (found == FEntries.end()) return std::nullopt;
    return found->second;
}

DayFolderChecksums::DayFolderChecksums(std::filesystem::path folder)
    : FFolder(std::move(folder)), FList(ChecksumList::Load(FFolder)) {
    std::vector<std::string> gone;
    for (const auto& [name, hash] : FList.Entries()) {
        std::error_code ec;
        // An entry is dropped when its name is none of the tool's or the path is not a regular
        // file.
        if (!IsListedName(name) ||
            quorvell::platform::StatusOf(FileBelow(FFolder, name), true, ec).kind !=
                quorvell::platform::EntryKind::kFile)
            gone.push_back(name);
    }
    // Erasing waits until after the loop so the range-for over Entries is not disturbed.
    for (const auto& name : gone) FList.Erase(name);
    // Only the folder's top level is scanned, and this iterator throws on errors; files below a
    // files folder are never added here, and the folders themselves fail is_regular_file.
    for (const auto& entry : std::filesystem::directory_iterator(FFolder)) {
        const std::string name = Utf8Of(entry.path().filename());
        if (!IsListedName(name) || !entry.is_regular_file() || FList.Find(name)) continue;
        FList.Set(name, Sha256OfFile(entry.path()));
    }
}

void DayFolderChecksums::Record(const std::string& name, const std::string& sha256) {
    // Every Record rewrites the whole list, the cost that Note avoids.
    FList.Set(name, sha256);
    Save();
}

void DayFolderChecksums::Note(const std::string& name, const std::string& sha256) {
    FList.Set(name, sha256);
}

void DayFolderChecksums::Drop(const std::string& name) { FList.Erase(name); }

void DayFolderChecksums::Save() const {
    // Written through AtomicFile, so a crash leaves the previous SHA256SUMS or the new one.
    AtomicFile file(FFolder / ChecksumList::kFileName, "checksum file");
    file.Write(FList.Format());
    file.Commit();
}

}  // namespace hulmaris
