/*
 * Parses the command line with CLI11 into a CommandLine, fixes the day the run takes as today,
 * loads the settings file, and then hands over to exactly one of verify, restore or backup. Verify
 * runs without the folder lock. Restore first checks that it has a target server and a way to be
 * confirmed, and only then does restore or backup take the lock on the backup folder. Every
 * problem found before the lock (a wrong call, a bad --today, unreadable settings, a refused
 * restore) returns 2 and leaves the backup folder untouched. Later results come from the chosen
 * run.
 */
#include "tool.h"

#include <CLI/CLI.hpp>
#include <optional>
#include <sstream>

#include "atomic_file.h"
#include "backup_run.h"
#include "checksums.h"
#include "day_folders.h"
#include "failure_text.h"
#include "folder_lock.h"
#include "restore_run.h"
#include "settings.h"
#include "utf8_path.h"
#include "verify_run.h"

namespace hulmaris {
namespace {

// Exit status for a wrong call. It is also used for a settings error and for a restore refused
// before anything is done.
constexpr int kUsageError = 2;

// Targets of the CLI11 options. The empty string, empty optional or false each stand for an option
// that was not given.
struct CommandLine {
    std::string config;
    std::string today;  // only for tests: the date the run takes as today
    std::string restoreFile;
    // Kept as optionals so "not given" differs from any number. CLI11 rejects --sid together with
    // --port.
    std::optional<std::int64_t> sid;
    std::optional<std::int64_t> port;
    bool yes = false;
    bool files = false;
    // Empty means the newest day folder in the backup folder is checked.
    std::vector<std::string> verifyPaths;
};

// Prints the message and a hint to --help on the error console, then returns 2.
int UsageError(Console& err, const std::string& message) {
    err.WriteLine("hulmaris: " + message);
    err.WriteLine("Hilfe: hulmaris --help");
    return kUsageError;
}

// Backup and restore write into the backup folder one run at a time: the lock is taken into
// `lock` before anything connects or writes, and held to the end of the run; it says nothing when
// it is free. A folder that cannot be made needs no lock (nothing can be written there): the
// run's own step that needs it reports it. False when the run may not go on, after its line.
bool LockBackupFolder(const std::filesystem::path& folder, std::optional<FolderLock>& lock,
                      Console& out) {
    // Errors land in `ec` instead of throwing, so a folder that cannot be made reaches the `return
    // true` below rather than ending the program.
    std::error_code ec;
    CreateFolders(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec)) return true;
    try {
        // The lock is built in the caller's optional, so it stays held after this returns, until
        // that optional goes out of scope.
        lock.emplace(folder);
    } catch (const std::filesystem::filesystem_error& error) {
        out.WriteLine(FailureText(error));
        return false;
    }
    // Not held means the lock exists but belongs to another run.
    if (lock->Held()) return true;
    out.WriteLine("Ein anderer Lauf arbeitet gerade im Ordner " + Utf8Of(folder) + " (Sperre " +
                  std::string(FolderLock::kFileName) + "); nichts verändert");
    return false;
}

}  // namespace

int RunTool(const std::vector<std::string>& args, const std::filesystem::path& executableFolder,
            Console& out, Console& err, Terminal& terminal) {
    CommandLine line;
    CLI::App app(
        "Sichert die Snapshots der laufenden virtuellen Server eines TeamSpeak-3-Servers "
        "in einen Tagesordner, prüft und spielt sie wieder ein. Ohne Befehl: backup.",
        "hulmaris");
    app.footer(
        "Beispiele:\n"
        "  hulmaris                                   alle laufenden Server sichern\n"
        "  hulmaris verify                            den neuesten Tagesordner prüfen\n"
        "  hulmaris restore 2026-12-15/9987.txt       Server auf Port 9987 zurücksetzen\n"
        "  hulmaris --config zweite-instanz.ini backup  mit anderen Einstellungen\n"
        "Exit-Status: 0 erfolgreich, 1 fehlgeschlagen, 2 falscher Aufruf");
    // "/Sicherungen/2026-12-14" is a path on the current drive, not an option, on Windows too.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", "hulmaris " HULMARIS_VERSION);
    // Lets the main options follow the subcommand, as in "hulmaris verify --config x.ini". Unknown
    // options of a subcommand are passed up to the main app.
    app.fallthrough();
    // At most one subcommand. With none, the code falls through to RunBackup at the end.
    app.require_subcommand(0, 1);
    app.add_option("--config", line.config,
                   "Einstellungsdatei (Standard: hulmaris.ini neben dem Programm)")
        ->check(CLI::ExistingFile);
    // An empty group keeps the option out of the help text.
    app.add_option("--today", line.today)->group("");

    app.add_subcommand("backup", "Snapshots aller laufenden Server sichern (Standard)");

    CLI::App* restore = app.add_subcommand("restore", "Einen gesicherten Snapshot einspielen");
    restore->add_option("FILE", line.restoreFile, "Snapshot-Datei, z. B. 2026-12-15/9987.txt")
        ->required();
    CLI::Option* sid = restore->add_option("--sid", line.sid, "Zielserver nach ID");
    restore->add_option("--port", line.port, "Zielserver nach Port")
        ->check(CLI::Range(1, 65535))
        ->excludes(sid);
    restore->add_flag("--yes", line.yes, "ohne Rückfrage (nötig ohne Terminal)");
    restore->add_flag("--files", line.files,
                      "auch die mitgesicherten Dateien, Icons und Avatare einspielen");

    CLI::App* verify = app.add_subcommand("verify", "Gesicherte Dateien ohne Server prüfen");
    verify->add_option("PATH", line.verifyPaths,
                       "Tagesordner oder Dateien (Standard: der neueste Tagesordner)");

    // The pointers point into the strings of `args`, which outlive the parse. The first one is the
    // program name, as CLI11 expects.
    std::vector<const char*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& error) {
        // CLI11 also throws for --help and --version, with exit code 0. Only a nonzero code is a
        // real usage error.
        if (error.get_exit_code() != 0) return UsageError(err, error.what());
        std::ostringstream text, ignored;
        // app.exit writes the help or version text to the first stream. The error stream is not
        // needed for an exit code of 0.
        app.exit(error, text, ignored);
        out.Write(text.str());
        return 0;
    }

    std::chrono::year_month_day today = LocalToday();
    // The override only counts if it reads as a day folder name, for example "2026-12-15".
    // Anything else is a usage error and nothing runs.
    if (!line.today.empty()) {
        const auto date = DateOfFolderName(line.today);
        if (!date) return UsageError(err, "--today: kein Datum jjjj-mm-tt: " + line.today);
        today = *date;
    }
    // By default hulmaris.ini is looked up beside the program, not in the working directory.
    const std::filesystem::path iniFile =
        line.config.empty() ? executableFolder / "hulmaris.ini" : PathFromUtf8(line.config);
    ToolConfig config;
    try {
        config = ToolConfig::Load(iniFile, executableFolder);
    } catch (const SettingsError& error) {
        // Like a wrong command line, nothing has been done.
        err.WriteLine("hulmaris: " + std::string(error.what()));
        return kUsageError;
    }

    // Verify only reads, so it runs before the restore checks and without taking the lock.
    if (verify->parsed()) {
        std::vector<std::filesystem::path> paths;
        for (const auto& path : line.verifyPaths) paths.push_back(PathFromUtf8(path));
        return RunVerify(paths, config.backupFolder, today, out);
    }
    // Built even when no restore was asked for. Its fields are then empty and it goes unused.
    const RestoreRequest request{PathFromUtf8(line.restoreFile), line.sid, line.port, line.yes,
                                 line.files};
    if (restore->parsed()) {
        // A restore needs a target server: --sid, --port, or a port in the file name, as in
        // "9987.txt".
        if (!request.sid && !request.port && !PortInFileName(Utf8Of(request.file.filename())))
            return UsageError(err,
                              "restore: Zielserver unbekannt: --sid oder --port angeben "
                              "(der Dateiname nennt keinen Port)");
        // Without --yes the restore must ask for confirmation, which needs an interactive
        // terminal.
        if (!request.confirmed && !terminal.Interactive())
            return UsageError(err, "restore: ohne Terminal nur mit --yes; nichts verändert");
    }
    // Declared here so the lock stays held through RunRestore or RunBackup and is released when
    // RunTool returns.
    std::optional<FolderLock> lock;
    if (!LockBackupFolder(config.backupFolder, lock, out)) return 1;
    if (restore->parsed()) return RunRestore(config, request, today, out, terminal);
    return RunBackup(config, today, out);
}

}  // namespace hulmaris
