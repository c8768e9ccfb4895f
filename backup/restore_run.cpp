/*
 * Restores a virtual server from a snapshot file, and optionally its files from their manifest,
 * checking everything it can before changing anything. RunRestore checks the file, and its
 * SHA256SUMS line where one exists, connects, finds the target server and asks for confirmation.
 * It then saves the server's current state (and files) into today's day folder as a safety copy,
 * and only after that deploys the snapshot and restores the files, mapping old channel ids to new
 * ones. Each step writes its text and then " OK" or an error; every failure returns 1.
 */
#include "restore_run.h"

#include <QuorvellTS3A.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "atomic_file.h"
#include "backup_run.h"
#include "checksums.h"
#include "client_file_area.h"
#include "connection.h"
#include "day_folders.h"
#include "failure_text.h"
#include <platform.h>
#include "server_files.h"
#include "snapshot_check.h"
#include "snapshot_file.h"
#include "utf8_path.h"

namespace hulmaris {
namespace {

namespace fs = std::filesystem;
using quorvell::TQuorvellTS3;

constexpr std::string_view kOk = " OK";
// Appended to the file's name when the deploy finds the open file no longer matches the checked
// bytes; two catch branches in RunRestore share it.
constexpr const char* kChangedAfterCheck =
    " wurde nach der Prüfung verändert; die Verbindung wurde vor dem Ende des Befehls getrennt, "
    "nichts eingespielt";

struct Target {
    std::int64_t sid = 0;
    std::int64_t port = 0;
    std::string name;
};

// Seconds are the finest step, so two calls within one second give the same text;
// FreeSafetyCopyName waits that out.
std::string LocalTimeOfDay() {
    const std::tm local = quorvell::platform::LocalTime(std::time(nullptr));
    char text[16];
    std::strftime(text, sizeof text, "%H%M%S", &local);
    return text;
}

// Refuses a file whose folder lists it in SHA256SUMS with another hash (a damaged backup), or
// on more than one line (which of them holds is unknown).
std::optional<std::string> ChecksumRefusal(const fs::path& file, const SnapshotScan& scan) {
    // A bare file name has no parent, so its SHA256SUMS is looked up in the current folder.
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const ChecksumList list = ChecksumList::Load(folder);
    const std::string name = Utf8Of(file.filename());
    const std::string sums(ChecksumList::kFileName);
    // Being listed twice is checked before the hash; a file not listed at all is not refused.
    if (list.ListsTwice(name)) return "steht mehrfach in " + sums + ": unklar, welche Prüfsumme gilt";
    const auto listed = list.Find(name);
    if (listed && *listed != scan.sha256)
        return "Prüfsumme weicht von " + sums + " ab: Datei verändert oder beschädigt";
    return std::nullopt;
}

// The server instance the settings lead to, so that a restore with the wrong ini file shows
// before it is confirmed.
std::string InstanceOf(const ToolConfig& config) {
    return "auf " + Printable(config.settings.host, LineBreaks::kShow) + ", Query-Port " +
           std::to_string(config.settings.port) + " (Einstellungen: " +
           Printable(Utf8Of(config.iniFile), LineBreaks::kShow) + ")";
}

// The server's id (by port when no id was given), its port and name from the server list.
Target FindTarget(TQuorvellTS3& client, const RestoreRequest& request, std::int64_t filePort) {
    std::int64_t sid = 0;
    if (request.sid) {
        sid = *request.sid;
    } else {
        // Without an id the port comes from the request, else from the file's name; `filePort` is
        // 0 when the name holds none.
        const std::int64_t port = request.port.value_or(filePort);
        quorvell::TServerIDGetByPortResponse found;
        client.ServerIDGetByPort(static_cast<std::int32_t>(port), found);
        if (found.server_id.empty())
            throw std::runtime_error("kein virtueller Server auf Port " + std::to_string(port));
        // Only the first id the server returns is used.
        sid = std::stoll(found.server_id.front());
    }
    quorvell::TServerListResponse servers;
    // The list is read even when the id was given, so an unknown id fails here and the port and
    // name are taken from the same index of the list.
    client.ServerList(false, false, false, false, servers);
    const auto at =
        std::find(servers.virtualserver_id.begin(), servers.virtualserver_id.end(), sid);
    if (at == servers.virtualserver_id.end())
        throw std::runtime_error("kein virtueller Server mit der ID " + std::to_string(sid));
    const auto i = static_cast<std::size_t>(at - servers.virtualserver_id.begin());
    return {sid, servers.virtualserver_port[i], servers.virtualserver_name[i]};
}

bool IsYes(std::string answer) {
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // An answer of only blanks becomes empty here and counts as no; CR is trimmed only at the end.
    answer.erase(0, answer.find_first_not_of(" \t"));
    answer.erase(answer.find_last_not_of(" \t\r") + 1);
    return answer == "j" || answer == "ja" || answer == "y" || answer == "yes";
}

// A name for the safety copy that no file in the folder has yet: it carries the time of the
// copy, so a second restore of the same server within one second waits for the next second
// rather than replace the first one's copy.
std::string FreeSafetyCopyName(const fs::path& folder, std::int64_t port) {
    // Up to 30 tries 100 ms apart, about three seconds; an error from the existence check also
    // counts as taken.
    for (int attempt = 0; attempt < 30; ++attempt) {
        const std::string name =
            std::to_string(port) + ".before-restore-" + LocalTimeOfDay() + ".txt";
        std::error_code ec;
        if (!fs::exists(folder / name, ec) && !ec) return name;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw fs::filesystem_error("no free name for the safety copy", folder,
                               std::make_error_code(std::errc::file_exists));
}

// A step with files on its console line: progress on a terminal, then the outcome. True when no
// file failed.
template <class Step>
bool FilesStep(std::string_view text, Console& console, Step&& step) {
    console.Write(text);
    const FilesOutcome outcome = step([&](const std::string& progress) {
        console.Progress(std::string(text) + " " + progress);
    });
    // EndProgress puts back the plain step text before the outcome is reported after it.
    console.EndProgress(text);
    ReportFilesOutcome(outcome, console);
    return outcome.failures.empty();
}

}  // namespace

int RunRestore(const ToolConfig& config, const RestoreRequest& request,
               std::chrono::year_month_day today, Console& console, Terminal& terminal) {
    const std::string shownFile = Utf8Of(request.file);
    try {
        console.Write("Prüfe Datei " + shownFile + "...");
        std::error_code ec;
        // An error while checking counts as missing.
        if (!fs::is_regular_file(request.file, ec)) {
            console.WriteLine(" FEHLER: nicht vorhanden oder keine Datei");
            return 1;
        }
        // Opened once: the deploy reads this same open file and sends only the bytes checked.
        CheckedSnapshotFile snapshot(request.file);
        const SnapshotScan& scan = snapshot.Scan();
        auto refusal = RestoreRefusal(scan);
        // The checksum is consulted only when the snapshot itself passes.
        if (!refusal) refusal = ChecksumRefusal(request.file, scan);
        if (refusal) {
            console.WriteLine(" FEHLER: " + *refusal + "; nichts verändert");
            return 1;
        }
        console.WriteLine(kOk);

        std::optional<SavedFiles> savedFiles;
        if (request.files) {
            const std::string manifest =
                Utf8Of(request.file.parent_path() /
                       PathFromUtf8(FilesManifestNameOf(Utf8Of(request.file.filename()))));
            console.Write("Prüfe Dateien nach " + manifest + "...");
            try {
                // A failing check of the saved files ends the run before any connection is made.
                savedFiles = CheckSavedFiles(request.file);
            } catch (const FileFailure& failure) {
                console.WriteLine(" FEHLER: " + std::string(failure.what()) + "; nichts verändert");
                return 1;
            }
            console.WriteLine(" OK (" + std::to_string(savedFiles->entries.size()) +
                              (savedFiles->entries.size() == 1 ? " Datei, " : " Dateien, ") +
                              FormatMiB(savedFiles->bytes) + " MiB)");
        }

        auto client = ConnectAndLogIn(config, console);

        console.Write("Suche Zielserver...");
        const Target target = FindTarget(
            *client, request, PortInFileName(Utf8Of(request.file.filename())).value_or(0));
        console.WriteLine(kOk);
        const std::string port = std::to_string(target.port);
        console.WriteLine("Ziel: Server-ID " + std::to_string(target.sid) + ", Port " + port +
                          ", Name „" + Printable(target.name, LineBreaks::kShow) + "“ " +
                          InstanceOf(config));

        // A confirmed request skips the question; end of input counts as no.
        if (!request.confirmed) {
            console.Write("Diesen Server mit " + shownFile +
                          (request.files ? " und den Dateien dazu überschreiben? Sein jetziger "
                                           "Stand wird vorher gesichert, seine Dateien auch. [j/N] "
                                         : " überschreiben? Sein jetziger Stand wird vorher "
                                           "gesichert. [j/N] "));
            const auto answer = terminal.ReadLine();
            if (!answer || !IsYes(*answer)) {
                console.WriteLine("Abgebrochen: nichts verändert");
                return 1;
            }
        }

        console.Write("Betrete Server auf Port " + port + "...");
        client->Use(target.sid, false);
        console.WriteLine(kOk);

        const std::string day = FolderNameOf(today);
        const fs::path dayFolder = config.backupFolder / day;
        CreateFolders(dayFolder);
        // Leftover temporaries are cleared before a safety copy name is chosen in the folder.
        RemoveLeftoverTemporaries(dayFolder);
        const std::string copy = FreeSafetyCopyName(dayFolder, target.port);
        console.Write("Sichere jetzigen Stand nach " + Utf8Of(fs::path(day) / copy) + "...");
        // One checksum list for the day folder serves both the safety copy and its saved files.
        DayFolderChecksums checksums(dayFolder);
        try {
            SaveSnapshot(*client, dayFolder, copy, checksums);
        } catch (const NotASnapshot& refused) {
            console.WriteLine(" FEHLGESCHLAGEN! Die Antwort des Servers " +
                              std::string(refused.what()) + "; nichts eingespielt");
            return 1;
        }
        console.WriteLine(kOk);
        // The same file area is used to save the current files and, later, to restore the saved
        // ones.
        const auto area = FileAreaOf(*client);
        // Any file that could not be saved stops the run before the deploy.
        if (request.files &&
            !FilesStep("Sichere jetzige Dateien nach " +
                           Utf8Of(fs::path(day) / PathFromUtf8(FilesFolderNameOf(copy))) + "...",
                       console, [&](const auto& progress) {
                           return SaveServerFiles(*area, dayFolder, copy, checksums, progress);
                       })) {
            console.WriteLine("Nichts eingespielt: die jetzigen Dateien sind nicht alle gesichert");
            return 1;
        }

        console.Write("Spiele Snapshot ein...");
        quorvell::TServerSnapshotDeployMappingResponse mapping;
        try {
            // Only with files is the channel mapping asked for, as RestoreServerFiles needs it.
            if (request.files)
                client->ServerSnapshotDeploy(snapshot, true, mapping);
            else
                client->ServerSnapshotDeploy(snapshot, true);
        } catch (const SnapshotFileChanged&) {
            console.WriteLine(" FEHLER: " + shownFile + kChangedAfterCheck);
            return 1;
        } catch (const std::invalid_argument&) {
            // A line break where the check saw none: the file changed too.
            console.WriteLine(" FEHLER: " + shownFile + kChangedAfterCheck);
            return 1;
        } catch (const quorvell::TTS3Error&) {
            // Rethrown to the outer handler, which prints the server's error and returns 1; the
            // other branches cover failures that left the server's state unclear.
            throw;  // the server answered: it refused the snapshot
        } catch (const std::exception& error) {
            // The command may have reached the server whole: it may have run it, or part of it.
            console.WriteLine(FailureText(error));
            console.WriteLine("Zustand des Servers unbekannt: die Verbindung ging beim Einspielen "
                              "verloren. Sein Stand davor ist gesichert in " +
                              Utf8Of(dayFolder / copy));
            return 1;
        }
        console.WriteLine(kOk);

        bool allFiles = true;
        if (savedFiles) {
            std::map<std::int64_t, std::int64_t> newIds;
            // Pairs old and new ids by index up to the shorter list; a repeated old id keeps its
            // last new one.
            for (std::size_t i = 0; i < mapping.ocid.size() && i < mapping.ncid.size(); ++i)
                newIds[mapping.ocid[i]] = mapping.ncid[i];
            allFiles = FilesStep("Spiele Dateien ein...", console, [&](const auto& progress) {
                return RestoreServerFiles(*area, *savedFiles, newIds, progress);
            });
        }

        // "Fertig" is written even when some files failed; the exit code still shows it.
        console.WriteLine("Fertig");
        return allFiles ? 0 : 1;
    } catch (const std::exception& error) {
        // Every failure not handled above ends here, with its text and exit code 1.
        console.WriteLine(FailureText(error));
    } catch (...) {
        console.WriteLine("Unbekannter Fehler");
    }
    return 1;
}

}  // namespace hulmaris
