#include "backup_run.h"

#include <QuorvellTS3A.h>
#include <platform.h>

#include <system_error>

#include "atomic_file.h"
#include "checksums.h"
#include "client_file_area.h"
#include "connection.h"
#include "day_folders.h"
#include "failure_text.h"
#include "retention.h"
#include "server_files.h"
#include "snapshot_file.h"
#include "utf8_path.h"

namespace hulmaris {
namespace {

using quorvell::TQuorvellTS3;

constexpr std::string_view kOk = " OK";

struct Saved {
    std::size_t snapshots = 0;
    bool allFiles = true;  // every server's files saved, where asked for
};

// The files of the server in use, beside its snapshot file `name`, on the console line
// "Sichere Dateien...". False when some could not be saved.
bool SaveFiles(TQuorvellTS3& client, const std::filesystem::path& folder, const std::string& name,
               DayFolderChecksums& checksums, Console& console) {
    constexpr std::string_view kStep = "Sichere Dateien...";
    console.Write(kStep);
    const auto area = FileAreaOf(client);
    const FilesOutcome outcome =
        SaveServerFiles(*area, folder, name, checksums, [&](const std::string& progress) {
            console.Progress(std::string(kStep) + " " + progress);
        });
    console.EndProgress(kStep);
    ReportFilesOutcome(outcome, console);
    return outcome.failures.empty();
}

// Backs up every online server that passes the filter; the first failure ends the loop, but a
// file that cannot be saved does not.
Saved BackUpServers(TQuorvellTS3& client, const Settings& settings,
                    const std::filesystem::path& folder, DayFolderChecksums& checksums,
                    Console& console) {
    const ServerFilter filter(settings.servers);
    console.Write("Hole Serverliste...");
    quorvell::TServerListResponse servers;
    client.ServerList(false, false, false, false, servers);
    console.WriteLine(kOk);

    Saved saved;
    for (std::size_t i = 0; i < servers.virtualserver_id.size(); ++i) {
        const std::int64_t sid = servers.virtualserver_id[i];
        const std::int64_t port = servers.virtualserver_port[i];
        if (servers.virtualserver_status[i] != "online" || !filter.Passes(sid)) continue;

        console.Write("Betrete Server auf Port " + std::to_string(port) + "...");
        client.Use(sid, false);
        console.WriteLine(kOk);

        console.Write("Erstelle Backup...");
        const std::string name = std::to_string(port) + ".txt";
        SaveSnapshot(client, folder, name, checksums);
        ++saved.snapshots;
        console.WriteLine(kOk);

        if (settings.files && !SaveFiles(client, folder, name, checksums, console))
            saved.allFiles = false;
    }
    return saved;
}

}  // namespace

void SaveSnapshot(TQuorvellTS3& client, const std::filesystem::path& folder,
                  const std::string& name, DayFolderChecksums& checksums) {
    SnapshotFileWriter file(folder / name);
    // On an error reply the writer has had part of the snapshot, and a reply that is no snapshot
    // is refused by Commit: either way it goes with the writer, and nothing is listed.
    client.ServerSnapshotCreate(true, [&](std::string_view piece) { file.Append(piece); });
    checksums.Record(name, file.Commit());
}

int RunBackup(const ToolConfig& config, std::chrono::year_month_day today, Console& console) {
    try {
        const Settings& settings = config.settings;

        auto client = ConnectAndLogIn(config, console);

        console.Write("Erstelle Ordner...");
        const std::filesystem::path folder = config.backupFolder / FolderNameOf(today);
        std::error_code ec;
        CreateFolders(folder, ec);
        if (ec || !std::filesystem::is_directory(folder, ec)) {
            console.WriteLine(" FEHLGESCHLAGEN!");
            const std::string reason = quorvell::platform::ErrorText(
                ec ? ec : std::make_error_code(std::errc::not_a_directory));
            console.WriteLine(Utf8Of(folder) + ": " + reason);
            return 1;
        }
        RemoveLeftoverTemporaries(folder);
        DayFolderChecksums checksums(folder);
        console.WriteLine(kOk);

        const Saved saved = BackUpServers(*client, settings, folder, checksums, console);
        // Reached only by a run without a failure, but for files that could not be saved.
        if (settings.keepDays > 0)
            RemoveOldDayFolders(config.backupFolder, today, settings.keepDays, saved.snapshots,
                                saved.allFiles, console);
        console.WriteLine("Fertig");
        // The connection closes without "quit" or "logout" when the client goes.
        return saved.allFiles ? 0 : 1;
    } catch (const NotASnapshot& refused) {
        console.WriteLine(" FEHLGESCHLAGEN! Die Antwort des Servers " + std::string(refused.what()));
    } catch (const std::exception& error) {
        console.WriteLine(FailureText(error));
    } catch (...) {
        console.WriteLine("Unbekannter Fehler");
    }
    return 1;
}

}  // namespace hulmaris
