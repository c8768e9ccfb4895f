#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "checksums.h"
#include "console.h"
#include "files_manifest.h"

// A server's files beside its snapshot: every channel's file area, the icons ("/icons" of
// channel 0) and the avatars ("/avatar_*" of channel 0), saved below "<stem>.files/" of the day
// folder with the manifest "<stem>.files.txt", and uploaded again by a restore.
namespace hulmaris {

// What saving and restoring files need of the server: the tool's client behind it, a fake in
// the tests. A failure that concerns one file or folder alone throws FileFailure, so the others
// go on; anything else (the connection lost) ends the run as any failure does.
class FileArea {
public:
    struct Channel {
        std::int64_t cid = 0;
        std::string name;
    };
    struct Entry {
        std::string name;
        std::uint64_t size = 0;
        std::int64_t datetime = 0;
        bool folder = false;
    };
    using Sink = std::function<void(std::string_view)>;
    // Fills the span, returns the bytes put there (0: no more).
    using Source = std::function<std::size_t(std::span<char>)>;

    virtual ~FileArea() = default;
    // The server's channels (channel 0, the server's own area, not among them).
    virtual std::vector<Channel> Channels() = 0;
    // The entries of one folder ("/", "/docs") of channel `cid`'s file area; none for an empty
    // one.
    virtual std::vector<Entry> List(std::int64_t cid, const std::string& folder) = 0;
    // Hands the file's bytes to `sink` as they arrive; returns how many there were.
    virtual std::uint64_t Download(std::int64_t cid, const std::string& path, const Sink& sink) = 0;
    // Makes the folder ("/docs/sub") unless it is there.
    virtual void MakeFolder(std::int64_t cid, const std::string& path) = 0;
    // Replaces or creates the file with `size` bytes from `source`.
    virtual void Upload(std::int64_t cid, const std::string& path, std::uint64_t size,
                        const Source& source) = 0;
};

// One file or folder that could not be saved or restored; the message says why.
class FileFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What saving or restoring a server's files came to.
struct FilesOutcome {
    std::size_t files = 0;     // saved or uploaded
    std::uint64_t bytes = 0;   // in them
    std::vector<std::string> failures;  // one line each: which file or folder, and why
    std::vector<std::string> skipped;   // restore: files whose channel is gone
};

// "1,5": bytes in MiB with one place after the comma, as the German console writes numbers.
std::string FormatMiB(std::uint64_t bytes);

// The console line's end after "Sichere Dateien..." or "Spiele Dateien ein...": " OK (N
// Dateien, X MiB)", or " FEHLGESCHLAGEN! ..." followed by one line per failure.
void ReportFilesOutcome(const FilesOutcome& outcome, Console& console);

// Saves the files of the server in use beside the snapshot file `snapshotName` of `dayFolder`:
// each below FilesFolderNameOf(snapshotName) under its stored name (file_names.h), written to a
// temporary file, flushed and renamed, listed in `checksums`; then the manifest
// FilesManifestNameOf(snapshotName), listed too. Files an earlier run of the day left there that
// this one did not save are removed, so the folder, the manifest and SHA256SUMS agree. A file or
// folder that fails is noted and the others go on; other failures throw. `progress` (may be
// empty) is called now and then with what is done.
FilesOutcome SaveServerFiles(FileArea& area, const std::filesystem::path& dayFolder,
                             const std::string& snapshotName, DayFolderChecksums& checksums,
                             const std::function<void(const std::string&)>& progress);

// The files a restore uploads: the manifest beside `snapshotFile`, each file checked against the
// folder's SHA256SUMS and its size in the manifest. Throws FileFailure naming the first fault
// (no manifest, a file missing or changed).
struct SavedFiles {
    std::filesystem::path folder;  // "<stem>.files"
    std::vector<FilesManifestEntry> entries;
    std::uint64_t bytes = 0;
};
SavedFiles CheckSavedFiles(const std::filesystem::path& snapshotFile);

// Uploads the saved files to the server in use after a deploy that gave its channels new ids
// (`newChannelIds`: old id -> new id): a channel's files go to its new id, icons and avatars to
// channel 0, a file whose channel is gone is skipped and named. Folders are made as needed and
// existing files replaced.
FilesOutcome RestoreServerFiles(FileArea& area, const SavedFiles& saved,
                                const std::map<std::int64_t, std::int64_t>& newChannelIds,
                                const std::function<void(const std::string&)>& progress);

}  // namespace hulmaris
