#include "verify_run.h"

#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "checksums.h"
#include "day_folders.h"
#include "failure_text.h"
#include "snapshot_check.h"
#include "snapshot_file.h"
#include "utf8_path.h"

namespace hulmaris {
namespace {

namespace fs = std::filesystem;

// What a file's folder says about its checksum: no SHA256SUMS at all, or the listed hash (none:
// the file is not listed).
struct Listing {
    bool checked = false;
    std::optional<std::string> sha256;
};

// The reason the file fails, or nothing.
std::optional<std::string> FaultOf(const fs::path& file, const Listing& listing) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return "nicht vorhanden";
    if (!fs::is_regular_file(file, ec)) return "ist keine Datei";
    SnapshotScan scan;
    try {
        scan = ScanSnapshotFile(file);
    } catch (const std::exception& error) {
        return "nicht lesbar: " + FailureText(error);
    }
    if (auto fault = SnapshotFileFault(scan)) return fault;
    if (listing.checked && !listing.sha256)
        return "fehlt in " + std::string(ChecksumList::kFileName);
    if (listing.checked && *listing.sha256 != scan.sha256)
        return "Prüfsumme weicht von " + std::string(ChecksumList::kFileName) +
               " ab: Datei verändert oder beschädigt";
    return std::nullopt;
}

class Verifier {
public:
    explicit Verifier(Console& console) : FConsole(console) {}
    bool AllPassed() const { return FAllPassed; }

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
        const std::optional<ChecksumList> list = LoadList(folder, shownFolder);
        if (FFailedToLoad) return;
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = Utf8Of(entry.path().filename());
            if (IsSnapshotFileName(name)) names.insert(name);
        }
        if (list)
            for (const auto& [name, hash] : list->Entries()) names.insert(name);
        if (names.empty()) {
            Report(Utf8Of(shownFolder), "keine Snapshot-Dateien darin");
            return;
        }
        if (!list)
            FConsole.WriteLine("Hinweis: " + Utf8Of(shownFolder / ChecksumList::kFileName) +
                               " fehlt, Prüfsummen werden nicht verglichen");
        for (const auto& name : names) {
            const fs::path file = folder / PathFromUtf8(name);
            std::error_code ec;
            std::optional<std::string> fault;
            if (list && list->Find(name) && !fs::exists(file, ec))
                fault = "in " + std::string(ChecksumList::kFileName) +
                        " aufgeführt, aber nicht vorhanden";
            else
                fault = FaultOf(file, ListingIn(list, name));
            Report(Utf8Of(shownFolder / PathFromUtf8(name)), fault);
        }
    }

    void CheckFile(const fs::path& file) {
        const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
        const std::optional<ChecksumList> list = LoadList(folder, file.parent_path());
        if (FFailedToLoad) return;
        Report(Utf8Of(file), FaultOf(file, ListingIn(list, Utf8Of(file.filename()))));
    }

private:
    static Listing ListingIn(const std::optional<ChecksumList>& list, const std::string& name) {
        if (!list) return {};
        return {true, list->Find(name)};
    }

    std::optional<ChecksumList> LoadList(const fs::path& folder, const fs::path& shownFolder) {
        FFailedToLoad = false;
        const fs::path path = folder / ChecksumList::kFileName;
        std::error_code ec;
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
    bool FAllPassed = true;
    bool FFailedToLoad = false;
};

}  // namespace

int RunVerify(const std::vector<fs::path>& paths, const fs::path& backupFolder,
              std::chrono::year_month_day today, Console& console) {
    Verifier verifier(console);
    try {
        if (paths.empty()) {
            std::error_code ec;
            const auto newest = fs::is_directory(backupFolder, ec)
                                    ? NewestDayFolder(backupFolder, today)
                                    : std::nullopt;
            if (!newest) {
                console.WriteLine("Kein Tagesordner (jjjj-mm-tt) in " + Utf8Of(backupFolder) +
                                  " gefunden");
                return 1;
            }
            verifier.CheckFolder(*newest, newest->filename());
        }
        for (const auto& path : paths) {
            std::error_code ec;
            if (fs::is_directory(path, ec))
                verifier.CheckFolder(path, path);
            else
                verifier.CheckFile(path);
        }
    } catch (const std::exception& error) {
        console.WriteLine(FailureText(error));
        return 1;
    }
    return verifier.AllPassed() ? 0 : 1;
}

}  // namespace hulmaris
