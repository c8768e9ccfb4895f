#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace hulmaris {

// The names of the files the tool writes into a day folder: "<port>.txt", and the safety copy
// a restore makes first, "<port>.before-restore-<hhmmss>.txt".
bool IsSnapshotFileName(std::string_view name);
// The port such a name begins with.
std::optional<std::int64_t> PortInFileName(std::string_view name);

// Where a server's files go beside its snapshot file: the folder "<stem>.files" and the manifest
// "<stem>.files.txt" ("9987.txt": "9987.files" and "9987.files.txt"; a safety copy's
// "9987.before-restore-101530.txt": "9987.before-restore-101530.files" and its ".files.txt").
std::string FilesFolderNameOf(std::string_view snapshotName);
std::string FilesManifestNameOf(std::string_view snapshotName);
// The snapshot file's name of a files folder's or a manifest's name; nothing for other names.
std::optional<std::string> SnapshotNameOfFilesFolder(std::string_view name);
std::optional<std::string> SnapshotNameOfFilesManifest(std::string_view name);
// What SHA256SUMS lists: snapshot files, manifests, and the files below a files folder
// ("9987.files/channel-2/docs/a.txt", names separated by "/", none leading outside it).
bool IsListedName(std::string_view name);

// The checksum list of a day folder, in the format of sha256sum: per file 64 lowercase hex
// digits, two blanks, the name, LF; sorted by name.
class ChecksumList {
public:
    static constexpr std::string_view kFileName = "SHA256SUMS";

    // Lines that are not "<64 hex digits><two blanks or blank and *><name>" are passed over.
    static ChecksumList Parse(std::string_view text);
    // An absent file gives an empty list; one that cannot be read throws.
    static ChecksumList Load(const std::filesystem::path& folder);
    std::string Format() const;

    std::optional<std::string> Find(const std::string& name) const;
    // Whether the parsed text named `name` on more than one line (Find gives the last one).
    bool ListsTwice(const std::string& name) const { return FListedTwice.contains(name); }
    const std::map<std::string, std::string>& Entries() const { return FEntries; }
    void Set(const std::string& name, const std::string& sha256) { FEntries[name] = sha256; }
    void Erase(const std::string& name) { FEntries.erase(name); }

private:
    std::map<std::string, std::string> FEntries;  // name -> hash
    std::set<std::string> FListedTwice;
};

// Keeps a day folder's SHA256SUMS naming exactly the files present that the tool wrote there
// (snapshot files, manifests and saved server files), with their hashes.
class DayFolderChecksums {
public:
    // Reads SHA256SUMS; lists snapshot files it misses (written by an older version of the tool)
    // with their hashes and drops the entries of files that are gone or are none of the tool's.
    // The file is rewritten with the first Record: a run that writes nothing changes nothing.
    explicit DayFolderChecksums(std::filesystem::path folder);
    // After a file was written: notes its hash and rewrites SHA256SUMS atomically.
    void Record(const std::string& name, const std::string& sha256);
    // Notes a hash, or drops a name, without rewriting SHA256SUMS yet: for many small files,
    // each a Save would rewrite a long list. Save soon after.
    void Note(const std::string& name, const std::string& sha256);
    void Drop(const std::string& name);
    // Rewrites SHA256SUMS atomically.
    void Save() const;
    const ChecksumList& List() const { return FList; }

private:

    std::filesystem::path FFolder;
    ChecksumList FList;
};

}  // namespace hulmaris
