// A server's files saved, verified and restored by the real hulmaris against the simulator over
// real TCP, as an admin runs it.
#include <QuorvellTS3A.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "checksums.h"
#include "file_names.h"
#include "files.h"
#include "files_manifest.h"
#include "sim_process.h"
#include "tool_run.h"

namespace quorvell::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Server 1 with two channels full of files, icons and an avatar; its snapshot names the channels
// so that a deploy with -mapping gives them new ids.
constexpr std::string_view kWorld =
    "login serveradmin quorvell-demo\n"
    "server virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online "
    "virtualserver_name=Grüße\n"
    "snapshot 1 hash=Qk1\\/x|virtualserver_name=Grüße|channel_id=1 channel_name=Lobby"
    "|channel_id=2 channel_name=Dateien\\s–\\sGrüße\n"
    "channel 1 1 Lobby\n"
    "channel 1 2 Dateien\\s–\\sGrüße\n"
    "file 1 1 /readme.txt Hallo\\sWelt\\n\n"
    "file 1 2 /docs/sub/tief.txt tief\n"
    "file 1 2 /grüße\\s🎧.bin @70000\n"
    "file 1 2 /leer.bin @0\n"
    "folder 1 2 /leerer-ordner\n"
    "file 1 0 /icons/icon_123 @300\n"
    "file 1 0 /avatar_dXNlcg== @1000\n"
    "file 1 0 /internal.dat x\n";

// The same server as a fresh instance holds it: other channels, other files.
constexpr std::string_view kFreshWorld =
    "login serveradmin quorvell-demo\n"
    "server virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online "
    "virtualserver_name=Neu\n"
    "snapshot 1 hash=bmV1|virtualserver_name=Neu|channel_id=5 channel_name=Andere\n"
    "channel 1 5 Andere\n"
    "file 1 5 /alt.txt alt\n";

// What the backup stores for kWorld: stored path -> the server's channel (by name), path and
// bytes.
struct SavedFile {
    // stored is the path below 9987.files; channel is empty for the files of channel 0 (icons and
    // avatar), which the restore check looks up as channel id 0.
    std::string stored, channel, path;
    std::string bytes;
};

// Fills `size` bytes from offset 0 with sim::GeneratedFileBytes; the tests expect a world entry
// written as "@size" to hold exactly these bytes.
std::string Generated(std::uint64_t size) {
    std::string bytes(size, '\0');
    sim::GeneratedFileBytes(size, 0, bytes.data(), bytes.size());
    return bytes;
}

const std::vector<SavedFile>& SavedFiles() {
    static const std::vector<SavedFile> files = {
        {"channel-1/readme.txt", "Lobby", "/readme.txt", "Hallo Welt\n"},
        {"channel-2/docs/sub/tief.txt", "Dateien – Grüße", "/docs/sub/tief.txt", "tief"},
        {"channel-2/grüße 🎧.bin", "Dateien – Grüße", "/grüße 🎧.bin", Generated(70000)},
        {"channel-2/leer.bin", "Dateien – Grüße", "/leer.bin", ""},
        {"icons/icon_123", "", "/icons/icon_123", Generated(300)},
        {"avatars/avatar_dXNlcg==", "", "/avatar_dXNlcg==", Generated(1000)},
    };
    return files;
}

// The lines every good run on server 1 prints before the file step; each test appends what
// follows.
const std::string kHead =
    "Verbinden... OK\nEinloggen... OK\nErstelle Ordner... OK\nHole Serverliste... OK\n"
    "Betrete Server auf Port 9987... OK\nErstelle Backup... OK\n";

// A second session of its own, logged in and on server 1, used to read back what a restore wrote.
std::unique_ptr<TQuorvellTS3> ClientOf(const SimProcess& sim) {
    auto client = std::make_unique<TQuorvellTS3>("127.0.0.1", sim.Port(), false);
    client->Login("serveradmin", "quorvell-demo");
    client->Use(1, false);
    return client;
}

std::string Download(TQuorvellTS3& client, std::int64_t cid, const std::string& path) {
    std::string bytes;
    // Pieces are appended in arrival order, so an empty file yields an empty string.
    client.FileDownload(cid, "", path, [&](std::string_view piece) { bytes.append(piece); });
    return bytes;
}

// Every regular file below `root`, "/"-separated and relative to it.
std::set<std::string> FilesBelow(const fs::path& root) {
    std::set<std::string> names;
    // Folders are skipped, so the empty /leerer-ordner never shows up. generic_string keeps "/" on
    // Windows too, so names compare with "9987.files/…".
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        names.insert(fs::relative(entry.path(), root).generic_string());
    }
    return names;
}

class BackupFiles : public ::testing::Test {
protected:
    std::unique_ptr<SimProcess> StartSim(std::string_view world, std::vector<std::string> args = {},
                                         const std::string& name = "world.txt") {
        const auto file = tool.Dir() / name;
        WriteFile(file, std::string(world));
        args.insert(args.begin(), {"--world", file.string()});
        return std::make_unique<SimProcess>(args);
    }
    // The dated folder a run writes into today.
    fs::path Day() const { return tool.Dir() / Today(); }

    // Holds the tool, its ini file, the world files and the dated backup folders.
    ToolFolder tool;
};

TEST_F(BackupFiles, WithoutTheSettingTheRunIsAsItAlwaysWas) {
    const auto sim = StartSim(kWorld);
    tool.WriteIniFor(sim->Port());
    const ToolRun run = tool.Run();
    EXPECT_EQ(run.out, kHead + "Fertig\n");
    EXPECT_EQ(run.exitCode, 0);
    // With no Files setting, only the snapshot and its checksum list are written. Files=no must
    // print the same output.
    EXPECT_EQ(FilesBelow(Day()), (std::set<std::string>{"9987.txt", "SHA256SUMS"}));
    tool.WriteIniFor(sim->Port(), "", "Files=no\n");
    EXPECT_EQ(tool.Run().out, kHead + "Fertig\n");
}

TEST_F(BackupFiles, SavedVerifiedAndRestoredIntoAFreshInstanceInTheMappedChannels) {
    const auto sim = StartSim(kWorld);
    tool.WriteIniFor(sim->Port(), "", "Files=yes\nKeepDays=3\n");
    const ToolRun run = tool.Run();
    // The six files add up to 11+4+70000+0+300+1000 = 71315 bytes, or about 0.068 MiB, which is
    // shown with a decimal comma as "0,1".
    EXPECT_EQ(run.out, kHead +
                           "Sichere Dateien... OK (6 Dateien, 0,1 MiB)\n"
                           "Lösche Sicherungen älter als 3 Tage... 0 Ordner gelöscht\nFertig\n");
    EXPECT_EQ(run.exitCode, 0);

    std::set<std::string> expected = {"9987.txt", "SHA256SUMS", "9987.files.txt"};
    for (const SavedFile& file : SavedFiles()) {
        SCOPED_TRACE(file.stored);
        // u8path reads the stored names as UTF-8, so umlauts and the emoji resolve to the same
        // file on Windows too.
        EXPECT_EQ(ReadFile(Day() / "9987.files" / fs::u8path(file.stored)), file.bytes);
        expected.insert("9987.files/" + file.stored);
    }
    EXPECT_EQ(FilesBelow(Day()), expected);
    const auto manifest = hulmaris::ParseFilesManifest(ReadFile(Day() / "9987.files.txt"));
    // ASSERT rather than EXPECT, so a short manifest stops the test before manifest[2] is read.
    ASSERT_EQ(manifest.size(), SavedFiles().size());
    EXPECT_EQ(manifest[2].channelName, "Dateien – Grüße");
    EXPECT_EQ(manifest[2].serverPath, "/grüße 🎧.bin");
    EXPECT_EQ(manifest[2].size, 70000);
    // sha256sum checks every file listed in SHA256SUMS and exits 0 only if all of them match.
    const ToolRun sums = RunShell(Day(), "sha256sum -c --quiet SHA256SUMS");
    EXPECT_EQ(sums.exitCode, 0) << sums.out;

    const ToolRun verify = tool.Run({"verify"});
    EXPECT_EQ(verify.out, "Prüfe " + Today() + "/9987.txt... OK\nPrüfe " + Today() +
                              "/9987.files.txt... OK\nPrüfe " + Today() +
                              "/9987.files (6 Dateien)... OK\n");
    EXPECT_EQ(verify.exitCode, 0);

    // The backup moves to another day, and a fresh instance takes it.
    const fs::path saved = tool.Dir() / "2026-01-02";
    fs::rename(Day(), saved);
    const auto fresh = StartSim(kFreshWorld, {}, "fresh-world.txt");
    tool.WriteIniFor(fresh->Port(), "", "Files=yes\n");
    const ToolRun restore = tool.Run({"restore", "2026-01-02/9987.txt", "--files", "--yes"});
    EXPECT_EQ(restore.exitCode, 0) << restore.out;
    EXPECT_THAT(restore.out,
                HasSubstr("Prüfe Dateien nach 2026-01-02/9987.files.txt... OK (6 Dateien, 0,1 MiB)\n"));
    // The "1 Datei, 0,0 MiB" is the safety copy of the fresh instance's one file, alt.txt.
    EXPECT_THAT(restore.out, HasSubstr("... OK (1 Datei, 0,0 MiB)\nSpiele Snapshot ein... OK\n"
                                       "Spiele Dateien ein... OK (6 Dateien, 0,1 MiB)\nFertig\n"));

    // Each file in its channel's new id, found by the channel's name.
    auto client = ClientOf(*fresh);
    TChannelListResponse channels;
    client->ChannelList(false, false, false, false, false, false, channels);
    // "" maps to 0, so channel-less files download from channel 0.
    std::map<std::string, std::int64_t> cidOf{{"", 0}};
    for (std::size_t i = 0; i < channels.cid.size(); ++i) cidOf[channels.channel_name[i]] = channels.cid[i];
    // The map holds the empty name and the two restored channels. The deploy replaced "Andere".
    EXPECT_EQ(cidOf.size(), 3u);
    EXPECT_FALSE(cidOf.contains("Andere"));
    for (const SavedFile& file : SavedFiles()) {
        SCOPED_TRACE(file.stored);
        ASSERT_TRUE(cidOf.contains(file.channel));
        // The mapping must have given the channel a new id. Channel 0 passes this check.
        EXPECT_NE(cidOf[file.channel], 1);
        EXPECT_EQ(Download(*client, cidOf[file.channel], file.path), file.bytes);
    }

    // The safety copy holds what the fresh instance had: its snapshot and its file.
    std::set<std::string> copies;
    for (const std::string& name : FilesBelow(Day()))
        if (name.find("before-restore") != std::string::npos)
            copies.insert(name.substr(0, 5) + name.substr(name.find('.', 20)));
    EXPECT_EQ(copies, (std::set<std::string>{"9987..txt", "9987..files.txt",
                                             "9987..files/channel-5/alt.txt"}));
    // Verify must still pass with the safety copies in the folder.
    EXPECT_EQ(tool.Run({"verify"}).exitCode, 0);
}

TEST_F(BackupFiles, HostileNamesNeverLeaveTheDayFolder) {
    const auto sim = StartSim(kWorld, {"--ft-hostile-names"});
    tool.WriteIniFor(sim->Port(), "", "Files=yes\n");
    const ToolRun run = tool.Run();
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr("Sichere Dateien... OK ("));
    // The whole tool folder is walked, so any file written outside today's folder is caught. Only
    // the tool's own files and the world file are skipped.
    for (const std::string& name : FilesBelow(tool.Dir())) {
        if (name == "hulmaris" || name == "hulmaris.ini" || name == "world.txt" ||
            name == ".hulmaris.lock")
            continue;
        EXPECT_THAT(name, StartsWith(Today() + "/")) << name;
    }
    const auto manifest = hulmaris::ParseFilesManifest(ReadFile(Day() / "9987.files.txt"));
    std::size_t encoded = 0;
    for (const auto& entry : manifest) {
        // Each stored path must pass the tool's own path check and must exist as a regular file
        // below 9987.files.
        EXPECT_TRUE(hulmaris::IsSafeRelativePath(entry.storedPath)) << entry.storedPath;
        EXPECT_TRUE(fs::is_regular_file(Day() / "9987.files" / fs::u8path(entry.storedPath)))
            << entry.storedPath;
        // Names holding '%' are counted as encoded. The hostile world must produce more than ten
        // of them.
        if (entry.storedPath.find('%') != std::string::npos) ++encoded;
    }
    EXPECT_GT(encoded, 10u);
    EXPECT_EQ(tool.Run({"verify"}).exitCode, 0);
}

TEST_F(BackupFiles, AFileThatFailsEndsTheRunWithStatusOneAfterTheOthers) {
    const auto sim = StartSim(kWorld, {"--ft-fault", "close-mid-file#3"});
    tool.WriteIniFor(sim->Port(), "", "Files=yes\nKeepDays=3\n");
    const ToolRun run = tool.Run();
    EXPECT_EQ(run.exitCode, 1);
    // Five files of 11+4+0+300+1000 = 1315 bytes are shown as "0,0 MiB". The run exits with 1.
    EXPECT_THAT(run.out, StartsWith(kHead + "Sichere Dateien... FEHLGESCHLAGEN! 1 Fehler (5 "
                                            "Dateien, 0,0 MiB übertragen):\nFehler: Kanal 2 "
                                            "„Dateien – Grüße“, /grüße 🎧.bin: TFileTransferError: "));
    // Removing old backups is skipped when not every file was saved.
    EXPECT_THAT(run.out, HasSubstr("\nLösche Sicherungen älter als 3 Tage... übersprungen, nicht "
                                   "alle Dateien gesichert\nFertig\n"));
    const std::set<std::string> left = FilesBelow(Day());
    EXPECT_FALSE(left.contains("9987.files/channel-2/grüße 🎧.bin"));
    EXPECT_TRUE(left.contains("9987.files/channel-2/leer.bin"));
    // A file cut off mid-transfer must not leave a temporary file behind.
    for (const std::string& name : left) EXPECT_THAT(name, Not(HasSubstr("hulmaris-tmp")));
    // What is there is whole and listed: verify passes.
    EXPECT_EQ(tool.Run({"verify"}).exitCode, 0);
}

}  // namespace
}  // namespace quorvell::testing
