/*
 * Checks saved snapshot files offline and prints one "Prüfe …" line per check, with OK or FEHLER
 * and a reason. RunVerify picks the folders or single files to check; with no paths given, it
 * takes the newest day folder. For a folder, Verifier loads its SHA256SUMS and gathers snapshot
 * names both from the folder and from that list. It checks each snapshot with FaultOf, then checks
 * each snapshot's saved-files manifest and files with CheckSavedFiles. LoadList sets
 * FFailedToLoad, and every caller must test it right after the call; a failed load has already
 * been reported, and that folder or file is skipped. Any fault clears FAllPassed, which becomes
 * the exit status.
 */
#include "verify_run.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "checksums.h"
#include "day_folders.h"
#include "failure_text.h"
#include "file_names.h"
#include "files_manifest.h"
#include "snapshot_check.h"
#include "sha256.h"
#include "snapshot_file.h"
#include "utf8_path.h"

namespace hulmaris {
namespace {

namespace fs = std::filesystem;
namespace platform = quorvell::platform;

// What a file's folder says about its checksum: no SHA256SUMS at all, or the listed hash (none:
// the file is not listed).
struct Listing {
    // False when the folder has no SHA256SUMS. Then `sha256` is ignored and only the file's own
    // form is checked.
    bool checked = false;
    std::optional<std::string> sha256;
};

// The reason the file fails, or nothing.
std::optional<std::string> FaultOf(const fs::path& file, const Listing& listing) {
    // Errors are swallowed into `ec`, so a path that cannot be inspected is reported as missing or
    // as not a file.
    std::error_code ec;
    if (!fs::exists(file, ec)) return "nicht vorhanden";
    if (!fs::is_regular_file(file, ec)) return "ist keine Datei";
    SnapshotScan scan;
    try {
        // A scan that throws becomes the file's fault instead of ending the run.
        scan = ScanSnapshotFile(file);
    } catch (const std::exception& error) {
        return "nicht lesbar: " + FailureText(error);
    }
    // The snapshot's own form is judged first. The hash only matters for a well-formed file.
    if (auto fault = SnapshotFileFault(scan)) return fault;
    // With a list present, a file missing from it fails even though its content may be fine.
    if (listing.checked && !listing.sha256)
        return "fehlt in " + std::string(ChecksumList::kFileName);
    if (listing.checked && *listing.sha256 != scan.sha256)
        return "Prüfsumme weicht von " + std::string(ChecksumList::kFileName) +
               " ab: Datei verändert oder beschädigt";
    return std::nullopt;
}

// Saved files named on lines of their own when their folder fails; the rest are counted.
constexpr std::size_t kFileFaultsShown = 20;

// The reason a saved file fails against its manifest entry and its SHA256SUMS line, or nothing.
std::optional<std::string> SavedFileFault(const fs::path& file, std::int64_t size,
                                          const Listing& listing) {
    std::error_code ec;
    // A missing entry and a non-file are told apart before the size is compared.
    const platform::EntryStatus status = platform::StatusOf(file, true, ec);
    if (status.kind == platform::EntryKind::kNone) return "nicht vorhanden";
    if (status.kind != platform::EntryKind::kFile) return "ist keine Datei";
    // The size check comes before hashing, so a file of the wrong size is reported without being
    // read.
    if (status.size != static_cast<std::uint64_t>(size))
        return "Größe weicht von der Dateiliste ab";
    // Without SHA256SUMS, existence and size are all that is checked.
    if (!listing.checked) return std::nullopt;
    if (!listing.sha256) return "fehlt in " + std::string(ChecksumList::kFileName);
    std::string sha256;
    try {
        sha256 = Sha256OfFile(file);
    } catch (const std::exception& error) {
        return "nicht lesbar: " + FailureText(error);
    }
    if (sha256 != *listing.sha256)
        return "Prüfsumme weicht von " + std::string(ChecksumList::kFileName) +
               " ab: Datei verändert oder beschädigt";
    return std::nullopt;
}

// Holds the console and the running result across every folder and file of one verify run.
class Verifier {
public:
    explicit Verifier(Console& console) : FConsole(console) {}
    bool AllPassed() const { return FAllPassed; }

    // Writes one line per check. Once any check fails, FAllPassed stays false for the rest of the
    // run.
    void Report(const std::string& shown, const std::optional<std::string>& fault) {
        FConsole.Write("Prüfe " + shown + "...");
        if (fault) {
            FConsole.WriteLine(" FEHLER: " + *fault);
            FAllPassed = false;
        } else {
            FConsole.WriteLine(" OK");
        }
    }

    // `shownFolder`: how the folder's files are named on the console.
    void CheckFolder(const fs::path& folder, const fs::path& shownFolder) {
        // An unreadable SHA256SUMS has already been reported as a failure, and this folder is then
        // skipped entirely.
        const std::optional<ChecksumList> list = LoadList(folder, shownFolder);
        if (FFailedToLoad) return;
        // Sorted sets give a stable order and merge a name found both on disk and in the list.
        std::set<std::string> names;
        std::set<std::string> withFiles;  // snapshot names whose files were saved
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = Utf8Of(entry.path().filename());
            if (IsSnapshotFileName(name)) names.insert(name);
            if (auto snapshot = SnapshotNameOfFilesManifest(name)) withFiles.insert(*snapshot);
            if (auto snapshot = SnapshotNameOfFilesFolder(name)) withFiles.insert(*snapshot);
        }
        // A listed name is split at its first "/", so "9987.files/channel-2/a.txt" marks saved
        // files under "9987.files". Other listed names join `names`, so a listed snapshot that is
        // gone from disk still gets checked.
        if (list)
            for (const auto& [name, hash] : list->Entries()) {
                const std::string head = name.substr(0, name.find('/'));
                if (auto snapshot = SnapshotNameOfFilesManifest(head)) withFiles.insert(*snapshot);
                else if (auto snapshot = SnapshotNameOfFilesFolder(head)) withFiles.insert(*snapshot);
                else names.insert(name);
            }
        // A folder without snapshots is a single fault, and its saved files are not checked
        // either.
        if (names.empty()) {
            Report(Utf8Of(shownFolder), "keine Snapshot-Dateien darin");
            return;
        }
        // Only a note, not a failure. Checksums are skipped for every file of this folder.
        if (!list)
            FConsole.WriteLine("Hinweis: " + Utf8Of(shownFolder / ChecksumList::kFileName) +
                               " fehlt, Prüfsummen werden nicht verglichen");
        for (const auto& name : names) {
            const fs::path file = folder / PathFromUtf8(name);
            std::error_code ec;
            std::optional<std::string> fault;
            // A file that is listed but absent gets its own message. Everything else goes through
            // FaultOf, with its hash if one is listed.
            if (list && list->Find(name) && !fs::exists(file, ec))
                fault = "in " + std::string(ChecksumList::kFileName) +
                        " aufgeführt, aber nicht vorhanden";
            else
                fault = FaultOf(file, ListingIn(list, name));
            Report(Utf8Of(shownFolder / PathFromUtf8(name)), fault);
        }
        // Runs for every snapshot whose manifest or files folder shows up on disk or in the list,
        // even if the snapshot file itself is missing.
        for (const std::string& snapshot : withFiles) CheckSavedFiles(folder, shownFolder, snapshot, list);
    }

    // The manifest of a snapshot's saved files, then the files it names, on one line for all:
    // each must be there with its size and its SHA256SUMS hash, and nothing else may be there.
    void CheckSavedFiles(const fs::path& folder, const fs::path& shownFolder,
                         const std::string& snapshot, const std::optional<ChecksumList>& list) {
        const std::string manifestName = FilesManifestNameOf(snapshot);
        const std::string filesName = FilesFolderNameOf(snapshot);
        const fs::path manifestPath = folder / PathFromUtf8(manifestName);
        std::vector<FilesManifestEntry> entries;
        std::optional<std::string> fault;
        std::error_code ec;
        // Without a readable manifest, the files cannot be judged, so only the manifest's own
        // fault is reported.
        if (!fs::is_regular_file(manifestPath, ec)) {
            fault = "nicht vorhanden";
        } else {
            // The manifest is read once into memory, and the same bytes are both parsed and
            // hashed. FilesManifestError is caught before std::exception so its own message is
            // kept.
            try {
                std::string text;
                ReadInChunks(manifestPath, [&](std::string_view bytes) { text.append(bytes); });
                entries = ParseFilesManifest(text);
                const Listing listing = ListingIn(list, manifestName);
                Sha256 hash;
                hash.Update(text);
                if (listing.checked && !listing.sha256)
                    fault = "fehlt in " + std::string(ChecksumList::kFileName);
                else if (listing.checked && *listing.sha256 != hash.Finish())
                    fault = "Prüfsumme weicht von " + std::string(ChecksumList::kFileName) +
                            " ab: Datei verändert oder beschädigt";
            } catch (const FilesManifestError& error) {
                fault = error.what();
            } catch (const std::exception& error) {
                fault = "nicht lesbar: " + FailureText(error);
            }
        }
        Report(Utf8Of(shownFolder / PathFromUtf8(manifestName)), fault);
        // The files are checked only against a manifest that parsed and matched its hash.
        if (fault) return;

        const fs::path filesFolder = FileBelow(folder, filesName);
        std::vector<std::string> faults;
        std::set<std::string> named;
        for (const FilesManifestEntry& entry : entries) {
            // `named` holds every stored path in the manifest. Anything else found later counts as
            // a stranger.
            named.insert(entry.storedPath);
            // The SHA256SUMS key is the files folder name, a "/", and the stored path, as in
            // "9987.files/channel-2/a.txt".
            if (auto fileFault = SavedFileFault(FileBelow(filesFolder, entry.storedPath), entry.size,
                                                ListingIn(list, filesName + "/" + entry.storedPath)))
                faults.push_back(entry.storedPath + ": " + *fileFault);
        }
        // Strangers come from two places: SHA256SUMS entries under the files folder that are
        // missing from the manifest, and files on disk that are missing from it. The set reports a
        // file found both ways only once.
        std::set<std::string> strangers;
        if (list)
            for (const auto& [name, hash] : list->Entries())
                if (name.starts_with(filesName + "/") && !named.contains(name.substr(filesName.size() + 1)))
                    strangers.insert(name.substr(filesName.size() + 1));
        AddStrangers(filesFolder, "", named, strangers);
        for (const std::string& stranger : strangers)
            faults.push_back(stranger + ": nicht in " + manifestName);

        // The count comes from the manifest, for example "9987.files (1 Datei)" or "(3 Dateien)".
        const std::string shown = Utf8Of(shownFolder / PathFromUtf8(filesName)) + " (" +
                                  std::to_string(entries.size()) +
                                  (entries.size() == 1 ? " Datei)" : " Dateien)");
        if (faults.empty()) {
            Report(shown, std::nullopt);
            return;
        }
        // The one report line carries the fault count. With 25 faults, 20 "Fehler:" lines follow,
        // then "und 5 weitere".
        Report(shown, std::to_string(faults.size()) + " Fehler:");
        for (std::size_t i = 0; i < faults.size() && i < kFileFaultsShown; ++i)
            FConsole.WriteLine("Fehler: " + faults[i]);
        if (faults.size() > kFileFaultsShown)
            FConsole.WriteLine("Fehler: und " + std::to_string(faults.size() - kFileFaultsShown) +
                               " weitere");
    }

    void CheckFile(const fs::path& file) {
        // A bare file name has an empty parent, so SHA256SUMS is looked up in the working
        // directory. The shown path then stays empty, and the name appears on its own.
        const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
        const std::optional<ChecksumList> list = LoadList(folder, file.parent_path());
        if (FFailedToLoad) return;
        // The list is searched by the bare file name, as the folder's own SHA256SUMS names it.
        Report(Utf8Of(file), FaultOf(file, ListingIn(list, Utf8Of(file.filename()))));
    }

private:
    // The files below `folder` (its stored path `relative`, "" or ending in "/") that are not
    // `named`, with their stored paths.
    static void AddStrangers(const fs::path& folder, const std::string& relative,
                             const std::set<std::string>& named, std::set<std::string>& strangers) {
        std::error_code ec;
        // Walks depth first. Each subfolder extends `relative` with its name and a "/", so the
        // names built here match the manifest's stored paths.
        for (const platform::FolderEntry& entry : platform::ListFolder(folder, ec)) {
            const std::string name = relative + Utf8Of(entry.name);
            if (entry.kind == platform::EntryKind::kFolder)
                AddStrangers(folder / entry.name, name + "/", named, strangers);
            else if (!named.contains(name))
                strangers.insert(name);
        }
    }

    // An empty Listing (unchecked) when there is no list. Otherwise the hash is listed, or empty
    // when the name is not listed.
    static Listing ListingIn(const std::optional<ChecksumList>& list, const std::string& name) {
        if (!list) return {};
        return {true, list->Find(name)};
    }

    // Clears the flag on every call, so one unreadable list does not skip the folders checked
    // after it.
    std::optional<ChecksumList> LoadList(const fs::path& folder, const fs::path& shownFolder) {
        FFailedToLoad = false;
        const fs::path path = folder / ChecksumList::kFileName;
        std::error_code ec;
        // A missing SHA256SUMS is not a failure. The result is empty with the flag false, and
        // checks go on without hashes.
        if (!fs::exists(path, ec)) return std::nullopt;
        try {
            return ChecksumList::Load(folder);
        } catch (const std::exception& error) {
            Report(Utf8Of(shownFolder / ChecksumList::kFileName),
                   "nicht lesbar: " + FailureText(error));
            FFailedToLoad = true;
            return std::nullopt;
        }
    }

    Console& FConsole;
    // Starts true, so a run in which nothing was reported counts as passed.
    bool FAllPassed = true;
    // Set only by LoadList and read right after each call to it.
    bool FFailedToLoad = false;
};

}  // namespace

int RunVerify(const std::vector<fs::path>& paths, const fs::path& backupFolder,
              std::chrono::year_month_day today, Console& console) {
    Verifier verifier(console);
    try {
        if (paths.empty()) {
            std::error_code ec;
            // NewestDayFolder is only asked when the backup folder is a directory. Otherwise there
            // is no day folder.
            const auto newest = fs::is_directory(backupFolder, ec)
                                    ? NewestDayFolder(backupFolder, today)
                                    : std::nullopt;
            if (!newest) {
                console.WriteLine("Kein Tagesordner (jjjj-mm-tt) in " + Utf8Of(backupFolder) +
                                  " gefunden");
                return 1;
            }
            // Shown by its name alone, so lines read like "2026-12-15/9987.txt".
            verifier.CheckFolder(*newest, newest->filename());
        }
        // When `paths` was empty this loop does nothing, as the newest day folder was checked
        // above.
        for (const auto& path : paths) {
            std::error_code ec;
            if (fs::is_directory(path, ec))
                verifier.CheckFolder(path, path);
            else
                verifier.CheckFile(path);
        }
    } catch (const std::exception& error) {
        // Anything thrown below, such as a folder that cannot be listed, ends the whole run with
        // one line and status 1.
        console.WriteLine(FailureText(error));
        return 1;
    }
    return verifier.AllPassed() ? 0 : 1;
}

}  // namespace hulmaris
