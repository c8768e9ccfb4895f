#include "backup_run.h"

#include <QuorvellTS3A.h>
#include <platform.h>

#include <system_error>

#include "atomic_file.h"
#include "checksums.h"
#include "connection.h"
#include "day_folders.h"
#include "failure_text.h"
#include "retention.h"
#include "snapshot_file.h"
#include "utf8_path.h"

namespace hulmaris {
namespace {

using quorvell::TQuorvellTS3;

constexpr std::string_view kOk = " OK";

// Backs up every online server that passes the filter; the first failure ends the loop.
// Returns how many snapshots it saved.
std::size_t BackUpServers(TQuorvellTS3& client, const ServerFilter& filter,
                          const std::filesystem::path& folder, DayFolderChecksums& checksums,
                          Console& console) {
    console.Write("Hole Serverliste...");
    quorvell::TServerListResponse servers;
    client.ServerList(false, false, false, false, servers);
    console.WriteLine(kOk);

    std::size_t saved = 0;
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
        ++saved;
        console.WriteLine(kOk);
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

        const std::size_t saved =
            BackUpServers(*client, ServerFilter(settings.servers), folder, checksums, console);
        // Reached only by a run without a failure.
        if (settings.keepDays > 0)
            RemoveOldDayFolders(config.backupFolder, today, settings.keepDays, saved, console);
        console.WriteLine("Fertig");
        // The connection closes without "quit" or "logout" when the client goes.
        return 0;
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
