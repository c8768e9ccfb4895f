/*
 * Saves a virtual server's files into a day folder and uploads saved files back to a server. A
 * Lister walks every channel's folder tree and then channel 0's avatars and icons. SaveServerFiles
 * downloads each listed file through a HashedFileWriter and places it on a small TaskPool; its
 * settle step syncs the folders before a file's checksum reaches SHA256SUMS and its line the
 * manifest, which is written last, after the files no longer saved are removed. CheckSavedFiles
 * verifies a manifest and its files against SHA256SUMS, and RestoreServerFiles recreates the
 * folders and uploads each file to its mapped channel id, every failure collected in a
 * FilesOutcome for ReportFilesOutcome.
 */
#include "server_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "atomic_file.h"
#include "failure_text.h"
#include "file_names.h"
#include "piped_file.h"
#include "sha256.h"
#include "snapshot_file.h"
#include "task_pool.h"
#include "utf8_path.h"

namespace hulmaris {
namespace {

namespace fs = std::filesystem;
namespace platform = quorvell::platform;
using Clock = std::chrono::steady_clock;

// A server that nests folders without end is not followed into the depths.
constexpr std::size_t kDeepestFolder = 64;
// Failures named on lines of their own; the rest are counted.
constexpr std::size_t kFailuresShown = 20;
// How often a long save rewrites SHA256SUMS and shows its progress.
constexpr auto kSaveInterval = std::chrono::seconds(2);
constexpr auto kProgressInterval = std::chrono::milliseconds(200);
// Files flushed to disk at once: a file system journals the flushes that wait together in one
// go, where one after the other each waits for its own. A few in flight keep memory small.
constexpr std::size_t kPlacingThreads = 4;
constexpr std::size_t kPlacingAtOnce = 8;

// Where a listed file lives: a channel's tree, channel 0's icons folder, or an avatar file in
// channel 0's root; it picks the StoredPaths method.
enum class Area { kChannel, kIcon, kAvatar };

// One file as the listing found it.
struct Listed {
    Area area = Area::kChannel;
    std::int64_t cid = 0;
    std::string channelName;
    std::vector<std::string> names;  // folders below the root, then the file's name
    std::uint64_t size = 0;
    // The listing's timestamp, carried unchanged into the manifest line.
    std::int64_t datetime = 0;
};

// The server's path of a file or folder: "/" and the names, each "/"-separated.
std::string ServerPath(const std::vector<std::string>& names) {
    std::string path;
    for (const auto& name : names) path += "/" + name;
    return path.empty() ? "/" : path;
}

// Channel 0 is shown as the server itself; channel 5 named "Lobby" gives "Kanal 5 „Lobby“".
std::string ChannelShown(std::int64_t cid, const std::string& name) {
    if (cid == 0) return "Server";
    return "Kanal " + std::to_string(cid) + (name.empty() ? "" : " „" + name + "“");
}

std::string Files(std::size_t n) { return std::to_string(n) + (n == 1 ? " Datei" : " Dateien"); }

// The message of a failure inside a file's save or upload, for its line.
std::string ReasonOf(const std::exception& error) {
    // FileFailure messages go through ShownMessage; any other exception, such as a
    // filesystem_error, through FailureText.
    if (dynamic_cast<const FileFailure*>(&error)) return ShownMessage(error);
    return FailureText(error);
}

// Lists a server's files: each channel's tree, then channel 0's icons and avatars.
class Lister {
public:
    // Holds both by reference; listing failures are appended to the outcome while the found files
    // collect in FFiles.
    Lister(FileArea& area, FilesOutcome& outcome) : FArea(area), FOutcome(outcome) {}

    // Nothing when the channels cannot be listed (the failure noted).
    std::optional<std::vector<Listed>> Run() {
        std::vector<FileArea::Channel> channels;
        try {
            channels = FArea.Channels();
        } catch (const FileFailure& failure) {
            // Only a failing channel list aborts the listing; later failures of single folders are
            // noted and the walk goes on.
            FOutcome.failures.push_back("Kanalliste: " + ReasonOf(failure));
            return std::nullopt;
        }
        for (const FileArea::Channel& channel : channels) {
            // Channels with an id of 0 or below are not walked; channel 0's area is listed by
            // ListServerArea instead.
            if (channel.cid <= 0) continue;
            Walk(channel, {});
        }
        ListServerArea();
        // The collected list is moved out, so a Lister serves one Run.
        return std::move(FFiles);
    }

private:
    // Returns nothing, after noting the channel and folder, when listing fails, so the caller
    // skips that subtree.
    std::optional<std::vector<FileArea::Entry>> ListOrNote(std::int64_t cid,
                                                           const std::string& channelName,
                                                           const std::vector<std::string>& names) {
        try {
            return FArea.List(cid, ServerPath(names));
        } catch (const FileFailure& failure) {
            FOutcome.failures.push_back(ChannelShown(cid, channelName) + ", Ordner " +
                                        ServerPath(names) + ": " + ReasonOf(failure));
            return std::nullopt;
        }
    }

    // Depth-first: names acts as a stack, each entry's name pushed before recursing or recording
    // and popped after, so every Listed carries its full path from the root.
    void Walk(const FileArea::Channel& channel, std::vector<std::string> names) {
        // names.size() counts the folders below the root, so a folder 65 levels down is noted as a
        // failure and not listed.
        if (names.size() > kDeepestFolder) {
            FOutcome.failures.push_back(ChannelShown(channel.cid, channel.name) + ", Ordner " +
                                        ServerPath(names) + ": zu tief verschachtelt");
            return;
        }
        const auto entries = ListOrNote(channel.cid, channel.name, names);
        if (!entries) return;
        for (const FileArea::Entry& entry : *entries) {
            names.push_back(entry.name);
            if (entry.folder)
                Walk(channel, names);
            else
                FFiles.push_back({Area::kChannel, channel.cid, channel.name, names, entry.size,
                                  entry.datetime});
            names.pop_back();
        }
    }

    // In channel 0's root only files whose names start with "avatar_" are taken, and only a folder
    // named "icons" is looked into; other root entries are not saved.
    void ListServerArea() {
        const auto root = ListOrNote(0, "", {});
        if (!root) return;
        bool icons = false;
        for (const FileArea::Entry& entry : *root) {
            if (entry.folder) {
                icons = icons || entry.name == "icons";
            } else if (entry.name.starts_with("avatar_")) {
                FFiles.push_back({Area::kAvatar, 0, "", {entry.name}, entry.size, entry.datetime});
            }
        }
        if (!icons) return;
        const auto iconEntries = ListOrNote(0, "", {"icons"});
        if (!iconEntries) return;
        // Subfolders of icons are not followed.
        for (const FileArea::Entry& entry : *iconEntries)
            if (!entry.folder)
                FFiles.push_back(
                    {Area::kIcon, 0, "", {"icons", entry.name}, entry.size, entry.datetime});
    }

    FileArea& FArea;
    FilesOutcome& FOutcome;
    std::vector<Listed> FFiles;
};

// A file on its way from the server into place, and what its line will say.
struct InPlacing {
    std::string shown;  // channel and server path, for its failure
    std::filesystem::path target;
    std::unique_ptr<HashedFileWriter> writer;  // until it is in place
    // The hash that Finish returns, noted in SHA256SUMS once the file is durable.
    std::string sha256;
    std::uint64_t bytes = 0;
    // Added to the manifest only when settle finds the file saved.
    FilesManifestEntry line;
    std::string failure;  // empty: saved
};

// Shows what is done, not more often than kProgressInterval.
class ProgressShown {
public:
    // Keeps a reference to show, so the function must outlive this object; an empty function shows
    // nothing.
    ProgressShown(const std::function<void(const std::string&)>& show, std::size_t files,
                  std::uint64_t bytes)
        : FShow(show), FFiles(files), FBytes(bytes) {}

    void Update(std::size_t filesDone, std::uint64_t bytesDone) {
        if (!FShow) return;
        const auto now = Clock::now();
        // FLast starts at the clock's epoch, so the first Update normally shows at once.
        if (now - FLast < kProgressInterval) return;
        FLast = now;
        // E.g. "3/10 Dateien, 1,5/12,0 MiB"; the counts use the total of the listing or manifest.
        FShow(std::to_string(filesDone) + "/" + Files(FFiles) + ", " + FormatMiB(bytesDone) + "/" +
              FormatMiB(FBytes) + " MiB");
    }

private:
    const std::function<void(const std::string&)>& FShow;
    std::size_t FFiles;
    std::uint64_t FBytes;
    Clock::time_point FLast{};
};

// Removes what `folder` holds beyond `kept` (stored paths; `relative` is the folder's own stored
// path, "" or ending in "/"), and the folders left empty; their entries leave `checksums`.
void RemoveStaleBelow(const fs::path& folder, const std::string& relative, const std::string& folderName,
                      const std::set<std::string>& kept, DayFolderChecksums& checksums) {
    std::error_code ec;
    // ec is never inspected here: a folder that cannot be listed or an entry that cannot be
    // removed is left as it is.
    for (const platform::FolderEntry& entry : platform::ListFolder(folder, ec)) {
        const fs::path path = folder / entry.name;
        const std::string name = relative + Utf8Of(entry.name);
        if (entry.kind == platform::EntryKind::kFolder) {
            // The subfolder is cleared first, so removing it succeeds if that left it empty.
            RemoveStaleBelow(path, name + "/", folderName, kept, checksums);
            platform::RemoveEntry(path, ec);  // only when it is empty now
        } else if (!kept.contains(name)) {
            platform::RemoveEntry(path, ec);
            // Checksum names are the files folder's name plus the stored path, the same form
            // settle notes.
            checksums.Drop(folderName + "/" + name);
        }
    }
}

void RemoveStale(const fs::path& filesFolder, const std::string& folderName,
                 const std::set<std::string>& kept, DayFolderChecksums& checksums) {
    std::error_code ec;
    // Nothing to clear unless the files folder exists as a folder.
    if (platform::StatusOf(filesFolder, false, ec).kind != platform::EntryKind::kFolder) return;
    RemoveStaleBelow(filesFolder, "", folderName, kept, checksums);
    platform::RemoveEntry(filesFolder, ec);  // only when it is empty now
}

}  // namespace

std::string FormatMiB(std::uint64_t bytes) {
    // Tenths of a MiB, rounded half up.
    const std::uint64_t tenths = (bytes * 10 + (std::uint64_t{1} << 19)) >> 20;
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
}

// Continues a line already started, hence the leading space. With 23 failures, 20 are named, then
// "Fehler: und 3 weitere"; skipped files are listed in full either way.
void ReportFilesOutcome(const FilesOutcome& outcome, Console& console) {
    const std::string done = Files(outcome.files) + ", " + FormatMiB(outcome.bytes) + " MiB";
    if (outcome.failures.empty()) {
        console.WriteLine(" OK (" + done + ")");
    } else {
        console.WriteLine(" FEHLGESCHLAGEN! " + std::to_string(outcome.failures.size()) +
                          " Fehler (" + done +
                          " übertragen):");
        for (std::size_t i = 0; i < outcome.failures.size() && i < kFailuresShown; ++i)
            console.WriteLine("Fehler: " + outcome.failures[i]);
        if (outcome.failures.size() > kFailuresShown)
            console.WriteLine("Fehler: und " +
                              std::to_string(outcome.failures.size() - kFailuresShown) + " weitere");
    }
    for (const std::string& skipped : outcome.skipped) console.WriteLine("Übersprungen: " + skipped);
}

FilesOutcome SaveServerFiles(FileArea& area, const fs::path& dayFolder,
                             const std::string& snapshotName, DayFolderChecksums& checksums,
                             const std::function<void(const std::string&)>& progress) {
    FilesOutcome outcome;
    // Without the channels, what the folder holds from an earlier run of the day stays as it is.
    const auto found = Lister(area, outcome).Run();
    // The outcome then holds only the channel-list failure.
    if (!found) return outcome;
    const std::vector<Listed>& listed = *found;

    const std::string folderName = FilesFolderNameOf(snapshotName);
    const fs::path filesFolder = FileBelow(dayFolder, folderName);
    std::uint64_t total = 0;
    // Listed sizes serve the progress total only; the counted bytes come from the downloads.
    for (const Listed& file : listed) total += file.size;
    ProgressShown shown(progress, listed.size(), total);

    StoredPaths storedPaths;
    std::set<std::string> saved;
    // The header first; lines are added only in settle, for files saved.
    std::string manifest = FilesManifestHeader();
    // Every file listed, in order, from its download until SHA256SUMS may name it; then its
    // outcome is counted and it leaves.
    std::vector<std::unique_ptr<InPlacing>> placing;
    std::set<std::string> storedOnce;
    // Declared after `placing`, so that it ends first: its tasks still use their entries.
    TaskPool placer(kPlacingThreads, kPlacingAtOnce);
    // The files placed so far are made durable in order: their renames first (their folders
    // synced once each), only then SHA256SUMS names them.
    const auto settle = [&] {
        // Waits for every pending Place, so each entry's failure is final.
        placer.Wait();
        // One entry per folder holding a saved file, its value the folder's sync failure, empty
        // when it synced.
        std::map<fs::path, std::string> folderFailures;
        for (const auto& file : placing)
            if (file->failure.empty()) folderFailures.emplace(file->target.parent_path(), "");
        for (auto& [folder, failure] : folderFailures)
            placer.Run([&folder = folder, &failure = failure] {
                try {
                    quorvell::platform::SyncFolder(folder);
                } catch (const fs::filesystem_error& error) {
                    failure = ReasonOf(error);
                }
            });
        placer.Wait();
        for (const auto& file : placing) {
            // A file fails with its own reason, else with its folder's sync reason; every saved
            // file's folder was put into the map above, so the lookup finds it.
            const std::string& failure =
                file->failure.empty() ? folderFailures[file->target.parent_path()] : file->failure;
            if (!failure.empty()) {
                outcome.failures.push_back(file->shown + ": " + failure);
                continue;
            }
            ++outcome.files;
            outcome.bytes += file->bytes;
            saved.insert(file->line.storedPath);
            // Each entry's checksum is noted, in list order, only after its folder has synced.
            checksums.Note(folderName + "/" + file->line.storedPath, file->sha256);
            manifest += FormatFilesManifestLine(file->line);
        }
        // Entries are destroyed only after the Wait, when no task still uses them.
        placing.clear();
    };
    auto lastSave = Clock::now();
    std::uint64_t bytesDone = 0;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const Listed& file = listed[i];
        const StoredPath stored =
            file.area == Area::kIcon     ? storedPaths.Icon(file.names.back())
            : file.area == Area::kAvatar ? storedPaths.Avatar(file.names.back())
                                         : storedPaths.ChannelFile(file.cid, file.names);
        // A server that lists a name twice has its file saved once, as the manifest names each
        // stored file once.
        if (!storedOnce.insert(stored.relative).second) continue;
        const std::string serverPath = ServerPath(file.names);
        // The entry is made before the download, so a failed file is still reported, in list
        // order, by settle.
        auto& entry = *placing.emplace_back(std::make_unique<InPlacing>());
        entry.shown = ChannelShown(file.cid, file.channelName) + ", " + serverPath;
        try {
            entry.target = FileBelow(filesFolder, stored.relative);
            CreateFolders(entry.target.parent_path());
            entry.writer = std::make_unique<HashedFileWriter>(entry.target, "saved file");
            std::uint64_t got = 0;
            // During the download, progress shows i files done and the bytes of earlier files plus
            // this one's so far.
            area.Download(file.cid, serverPath, [&](std::string_view piece) {
                entry.writer->Append(piece);
                got += piece.size();
                shown.Update(i, bytesDone + got);
            });
            // The hash is taken here, before Place moves the file to its target.
            entry.sha256 = entry.writer->Finish();
            bytesDone += got;
            entry.bytes = got;
            // The manifest records the bytes actually downloaded, not the size the listing gave.
            entry.line = {file.cid, file.channelName, serverPath, static_cast<std::int64_t>(got),
                          file.datetime, stored.relative};
            // The wait for the disk, on the placer's threads, while the next file comes.
            placer.Run([&entry] {
                try {
                    entry.writer->Place(AtomicFile::FolderSync::kByCaller);
                } catch (const fs::filesystem_error& failure) {
                    entry.failure = ReasonOf(failure);
                }
                entry.writer.reset();  // a file that did not get in place is removed
            });
        } catch (const FileFailure& failure) {
            entry.writer.reset();
            entry.failure = ReasonOf(failure);
        } catch (const fs::filesystem_error& failure) {
            entry.writer.reset();
            entry.failure = ReasonOf(failure);
        }
        shown.Update(i + 1, bytesDone);
        // Every kSaveInterval the placed files are settled and SHA256SUMS is written, so the list
        // on disk names the files made durable so far.
        if (Clock::now() - lastSave >= kSaveInterval) {
            settle();
            checksums.Save();
            lastSave = Clock::now();
        }
    }
    settle();
    // Removes everything below the files folder that this run did not save, and drops it from
    // SHA256SUMS.
    RemoveStale(filesFolder, folderName, saved, checksums);

    const std::string manifestName = FilesManifestNameOf(snapshotName);
    // The manifest is written after all files are settled, with only the lines of saved files;
    // Commit yields its hash for SHA256SUMS.
    HashedFileWriter writer(dayFolder / PathFromUtf8(manifestName), "files manifest");
    writer.Append(manifest);
    checksums.Note(manifestName, writer.Commit());
    checksums.Save();
    return outcome;
}

// Throws FileFailure at the first problem found; on success the entries are in manifest order and
// bytes is their total size.
SavedFiles CheckSavedFiles(const fs::path& snapshotFile) {
    // A bare file name makes the current folder the parent.
    const fs::path parent = snapshotFile.parent_path().empty() ? fs::path(".") : snapshotFile.parent_path();
    const std::string snapshotName = Utf8Of(snapshotFile.filename());
    const std::string manifestName = FilesManifestNameOf(snapshotName);
    const fs::path manifestPath = parent / PathFromUtf8(manifestName);
    std::error_code ec;
    if (!fs::is_regular_file(manifestPath, ec))
        throw FileFailure(manifestName + " fehlt: keine Dateien zu diesem Snapshot gesichert");
    const ChecksumList sums = ChecksumList::Load(parent);
    // A name listed twice is refused, since two lines could give two hashes; a name not listed
    // gives nothing.
    const auto listedHash = [&](const std::string& name) {
        if (sums.ListsTwice(name))
            throw FileFailure(name + " steht mehrfach in " + std::string(ChecksumList::kFileName));
        return sums.Find(name);
    };
    std::string text;
    // The whole manifest is read once, so the bytes hashed are the bytes parsed.
    ReadInChunks(manifestPath, [&](std::string_view bytes) { text.append(bytes); });
    Sha256 manifestHash;
    manifestHash.Update(text);
    const auto manifestListed = listedHash(manifestName);
    // A manifest that SHA256SUMS does not list is not compared; then files are compared only where
    // listed.
    if (manifestListed && *manifestListed != manifestHash.Finish())
        throw FileFailure(manifestName + ": Prüfsumme weicht von " +
                          std::string(ChecksumList::kFileName) + " ab");
    SavedFiles saved;
    saved.folder = FileBelow(parent, FilesFolderNameOf(snapshotName));
    try {
        saved.entries = ParseFilesManifest(text);
    } catch (const FilesManifestError& error) {
        throw FileFailure(manifestName + ": " + error.what());
    }
    for (const FilesManifestEntry& entry : saved.entries) {
        const std::string name = FilesFolderNameOf(snapshotName) + "/" + entry.storedPath;
        const fs::path file = FileBelow(saved.folder, entry.storedPath);
        const platform::EntryStatus status = platform::StatusOf(file, true, ec);
        // The file must be a regular file of the manifest's size before its hash is computed.
        if (status.kind != platform::EntryKind::kFile) throw FileFailure(name + " fehlt");
        if (status.size != static_cast<std::uint64_t>(entry.size))
            throw FileFailure(name + ": Größe weicht von " + manifestName + " ab");
        const auto listed = listedHash(name);
        // Once the manifest is listed, each of its files must be listed too.
        if (manifestListed && !listed)
            throw FileFailure(name + " fehlt in " + std::string(ChecksumList::kFileName));
        if (listed && *listed != Sha256OfFile(file))
            throw FileFailure(name + ": Prüfsumme weicht von " +
                              std::string(ChecksumList::kFileName) + " ab");
        // The total drives the restore's progress display.
        saved.bytes += static_cast<std::uint64_t>(entry.size);
    }
    return saved;
}

FilesOutcome RestoreServerFiles(FileArea& area, const SavedFiles& saved,
                                const std::map<std::int64_t, std::int64_t>& newChannelIds,
                                const std::function<void(const std::string&)>& progress) {
    FilesOutcome outcome;
    ProgressShown shown(progress, saved.entries.size(), saved.bytes);
    // (channel, folder) pairs already made in this run, so each folder is made once per target
    // channel.
    std::set<std::pair<std::int64_t, std::string>> madeFolders;
    std::uint64_t bytesDone = 0;
    for (std::size_t i = 0; i < saved.entries.size(); ++i) {
        const FilesManifestEntry& entry = saved.entries[i];
        const std::string shownFile = ChannelShown(entry.cid, entry.channelName) + ", " + entry.serverPath;
        // Channel 0 files stay on channel 0; others go to their new id, or are skipped, not
        // failed, when their channel has none.
        std::int64_t cid = 0;
        if (entry.cid != 0) {
            const auto mapped = newChannelIds.find(entry.cid);
            if (mapped == newChannelIds.end()) {
                outcome.skipped.push_back(shownFile + ": den Kanal gibt es nicht mehr");
                continue;
            }
            cid = mapped->second;
        }
        try {
            // The folders above the file, outermost first.
            for (std::size_t slash = entry.serverPath.find('/', 1); slash != std::string::npos;
                 slash = entry.serverPath.find('/', slash + 1)) {
                const std::string folder = entry.serverPath.substr(0, slash);
                if (madeFolders.emplace(cid, folder).second) area.MakeFolder(cid, folder);
            }
            std::ifstream in(FileBelow(saved.folder, entry.storedPath), std::ios::binary);
            if (!in) throw FileFailure("nicht lesbar: " + entry.storedPath);
            const auto size = static_cast<std::uint64_t>(entry.size);
            std::uint64_t sent = 0;
            // The callback fills the buffer from the stored file and returns 0 once the manifest's
            // size is sent; a file that ends before that throws.
            area.Upload(cid, entry.serverPath, size, [&](std::span<char> into) -> std::size_t {
                const std::uint64_t left = size - sent;
                const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(into.size(), left));
                if (want == 0) return 0;
                in.read(into.data(), want);
                const auto got = static_cast<std::size_t>(in.gcount());
                if (got == 0) throw FileFailure("kürzer als in der Dateiliste: " + entry.storedPath);
                sent += got;
                shown.Update(i, bytesDone + sent);
                return got;
            });
            // Counted by the manifest's size, which the callback has sent in full.
            bytesDone += size;
            ++outcome.files;
            outcome.bytes += size;
        } catch (const FileFailure& failure) {
            outcome.failures.push_back(shownFile + ": " + ReasonOf(failure));
        }
        shown.Update(i + 1, bytesDone);
    }
    return outcome;
}

}  // namespace hulmaris
