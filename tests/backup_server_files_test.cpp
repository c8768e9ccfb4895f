// Saving a server's files beside its snapshot and uploading them again, against a file area in
// memory: where each file lands, what the manifest and SHA256SUMS say, what a failure leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "backup_fixture.h"
#include "checksums.h"
#include "file_names.h"
#include "files_manifest.h"
#include "server_files.h"
#include "utf8_path.h"
#include "verify_run.h"

namespace hulmaris {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;
using testing::RecordingConsole;
using testing::ReadFile;
using testing::Sha256Of;
using testing::TempFolder;

// A server's file areas in memory: (cid, path) -> bytes; folders are implied by the paths, and
// a path may hold a name with a "/" the way a careless server lists one (kept apart here as
// folder and name).
class MemoryArea : public FileArea {
public:
    // Folder and name are kept apart, so a name containing "/" still stays one file.
    struct File {
        std::int64_t cid;
        std::string folder;  // "/" or "/a/b"
        std::string name;
        std::string bytes;
    };

    // Returned by Channels() unless failChannels is set.
    std::vector<Channel> channels;
    std::vector<File> files;
    std::set<std::string> failDownloads;  // paths whose download fails before a byte
    std::set<std::string> breakDownloads;  // paths whose download fails half-way
    std::set<std::int64_t> failLists;     // channels whose listing fails
    bool failChannels = false;            // the channel list fails
    std::vector<std::string> madeFolders;  // "cid:path"

    std::vector<Channel> Channels() override {
        if (failChannels) throw FileFailure("channellist refused");
        return channels;
    }

    // Returns the files directly in the folder, then each deeper folder's next path part once,
    // through the set. For "/" and a file in "/docs/sub", rest is "docs/sub" and the subfolder
    // listed is "docs". Every entry carries the same time, 1765800000, which the manifest checks
    // expect.
    std::vector<Entry> List(std::int64_t cid, const std::string& folder) override {
        if (failLists.contains(cid)) throw FileFailure("listing refused");
        std::vector<Entry> entries;
        std::set<std::string> subfolders;
        for (const File& file : files) {
            if (file.cid != cid) continue;
            if (file.folder == folder) {
                entries.push_back({file.name, file.bytes.size(), 1765800000, false});
            } else {
                // Other folders need the trailing "/", or "/doc" would match files in "/docs".
                const std::string prefix = folder == "/" ? "/" : folder + "/";
                if (!file.folder.starts_with(prefix)) continue;
                const std::string rest = file.folder.substr(prefix.size());
                subfolders.insert(rest.substr(0, rest.find('/')));
            }
        }
        for (const auto& name : subfolders) entries.push_back({name, 0, 1765800000, true});
        return entries;
    }

    // Paths in failDownloads fail before any byte. Paths in breakDownloads send half the bytes and
    // then fail, so the saver must clean up a partial file. An unknown path fails too.
    std::uint64_t Download(std::int64_t cid, const std::string& path, const Sink& sink) override {
        if (failDownloads.contains(path)) throw FileFailure("download refused: " + path);
        for (const File& file : files) {
            if (file.cid != cid || PathOf(file) != path) continue;
            if (breakDownloads.contains(path)) {
                // For the 1000-byte file, 500 bytes reach the sink before the throw.
                sink(std::string_view(file.bytes).substr(0, file.bytes.size() / 2));
                throw FileFailure("connection closed after half the file");
            }
            // In small pieces, as from a connection.
            for (std::size_t at = 0; at < file.bytes.size(); at += 7)
                sink(std::string_view(file.bytes).substr(at, 7));
            return file.bytes.size();
        }
        throw FileFailure("no such file: " + path);
    }

    // Only records the call; the area has no folders of its own, so the test reads madeFolders to
    // see which folders were asked for and in what order.
    void MakeFolder(std::int64_t cid, const std::string& path) override {
        madeFolders.push_back(std::to_string(cid) + ":" + path);
    }

    void Upload(std::int64_t cid, const std::string& path, std::uint64_t size,
                const Source& source) override {
        // Pulls through a five-byte buffer until the source returns 0, so the source must fill
        // small buffers across calls. The byte count must match the announced size.
        std::string bytes;
        char buffer[5];
        for (std::size_t n; (n = source(buffer)) > 0;) bytes.append(buffer, n);
        EXPECT_EQ(bytes.size(), size) << path;
        // Split so that PathOf gives the path again ("//a" is "/" and "/a").
        const std::size_t slash = path.rfind('/');
        // "/docs/sub/deep.txt" splits at its last slash into "/docs/sub" and "deep.txt"; "/a.txt"
        // has its slash at 0 and lands in "/".
        const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
        files.push_back({cid, folder, path.substr(folder == "/" ? 1 : slash + 1), bytes});
    }

    // Gives "/name" for the root and "folder/name" elsewhere, the form used for Download paths and
    // the manifest's serverPath.
    static std::string PathOf(const File& file) {
        return (file.folder == "/" ? "" : file.folder) + "/" + file.name;
    }
    // Keyed and sorted by cid and path, so comparing two areas' Contents ignores the order of
    // uploads; a path uploaded twice keeps its last bytes.
    std::map<std::string, std::string> Contents() const {  // "cid:path" -> bytes
        std::map<std::string, std::string> contents;
        for (const File& file : files)
            contents[std::to_string(file.cid) + ":" + PathOf(file)] = file.bytes;
        return contents;
    }
};

// Names a careless server lists: each must land below the files folder, apart from the others.
const std::vector<std::string> kHostileNames = {
    "..", ".", "up/../../escape.txt", "/etc-passwd", "back\\slash.txt", "ctl\x01\x1b[31mred.txt",
    "CON", "a:b", "trailing-dot.", "trailing-blank ", std::string(300, 'x') + ".txt",
    "Readme.txt", "README.TXT"};

// Channel 0 holds the avatars (root files named "avatar_…") and the icons (/icons); its other root
// file, not-an-avatar.dat, is not saved, so 6 of the 7 files are expected. Channel 2's name has
// non-ASCII text to carry through the manifest.
MemoryArea ServerWithFiles() {
    MemoryArea area;
    area.channels = {{1, "Lobby"}, {2, "Dateien – Grüße 🎧"}};
    area.files = {
        {1, "/", "a.txt", "Zeile 1\nZeile 2\n"},
        {1, "/docs/sub", "deep.txt", "tief"},
        {2, "/", "leer.bin", ""},
        {2, "/", "grüße 🎧.txt", std::string(1000, '\xE4')},
        {0, "/", "avatar_dXNlcg==", "avatar bytes"},
        {0, "/", "not-an-avatar.dat", "channel 0's root holds more than avatars"},
        {0, "/icons", "icon_123", "icon bytes"},
    };
    return area;
}

#ifdef _WIN32
// The verify expectations use it, since verify prints day-folder paths with the native separator.
#define QV_SEPARATOR "\\"
#else
#define QV_SEPARATOR "/"
#endif

class ServerFiles : public ::testing::Test {
protected:
    // The day folder exists up front, and the tests save into it directly.
    ServerFiles() { fs::create_directories(day); }

    // A fresh DayFolderChecksums for each save. The snapshot name "9987.txt" puts the files into
    // 9987.files and the manifest into 9987.files.txt.
    FilesOutcome Save(MemoryArea& area) {
        DayFolderChecksums checksums(day);
        return SaveServerFiles(area, day, "9987.txt", checksums, {});
    }
    std::vector<FilesManifestEntry> Manifest() const {
        return ParseFilesManifest(ReadFile(day / "9987.files.txt"));
    }
    // Every file below the root, relative to it, "/"-separated.
    std::set<std::string> FilesOnDisk() const {
        std::set<std::string> names;
        AddFilesBelow(root, "", names);
        return names;
    }
    // Folders only recurse, adding "/", so an empty folder contributes nothing; the set holds
    // files only, and the tests use fs::exists to see whether a folder itself is gone.
    static void AddFilesBelow(const fs::path& folder, const std::string& relative,
                              std::set<std::string>& names) {
        std::error_code ec;
        const auto entries = quorvell::platform::ListFolder(folder, ec);
        EXPECT_FALSE(ec) << Utf8Of(folder) << ": " << ec.message();
        for (const auto& entry : entries) {
            const std::string name = relative + Utf8Of(entry.name);
            if (entry.kind == quorvell::platform::EntryKind::kFolder)
                AddFilesBelow(folder / entry.name, name + "/", names);
            else
                names.insert(name);
        }
    }

    // Declaration order matters, because day is built from root and root from temp. The day's name
    // matches the date the verify test asks for.
    TempFolder temp{"quorvell-server-files-"};
    const fs::path root = temp.Path();
    const fs::path day = root / "2026-12-15";
};

TEST_F(ServerFiles, EachAreaGoesWhereItBelongsListedInTheManifestAndTheChecksums) {
    MemoryArea area = ServerWithFiles();
    const FilesOutcome outcome = Save(area);
    EXPECT_THAT(outcome.failures, ElementsAre());
    EXPECT_EQ(outcome.files, 6u);
    // 16 + 4 + 0 + 1000 + 12 + 10 = 1042 bytes across the six saved files; not-an-avatar.dat adds
    // nothing.
    EXPECT_EQ(outcome.bytes, 16u + 4 + 0 + 1000 + 12 + 10);

    const std::map<std::string, std::string> expected = {
        {"9987.files/channel-1/a.txt", "Zeile 1\nZeile 2\n"},
        {"9987.files/channel-1/docs/sub/deep.txt", "tief"},
        {"9987.files/channel-2/leer.bin", ""},
        {"9987.files/channel-2/grüße 🎧.txt", std::string(1000, '\xE4')},
        {"9987.files/avatars/avatar_dXNlcg==", "avatar bytes"},
        {"9987.files/icons/icon_123", "icon bytes"},
    };
    const ChecksumList sums = ChecksumList::Load(day);
    std::set<std::string> onDisk = {"2026-12-15/9987.files.txt", "2026-12-15/SHA256SUMS"};
    for (const auto& [name, bytes] : expected) {
        SCOPED_TRACE(name);
        // PathFromUtf8 opens the non-ASCII names as the saver wrote them.
        EXPECT_EQ(ReadFile(day / PathFromUtf8(name)), bytes);
        EXPECT_EQ(sums.Find(name), Sha256Of(bytes));
        onDisk.insert("2026-12-15/" + name);
    }
    EXPECT_EQ(FilesOnDisk(), onDisk);
    EXPECT_EQ(sums.Find("9987.files.txt"), Sha256Of(ReadFile(day / "9987.files.txt")));
    // SHA256SUMS lists each saved file and the manifest, 6 + 1 entries, under "/"-separated paths
    // relative to the day folder.
    EXPECT_EQ(sums.Entries().size(), expected.size() + 1);

    const auto manifest = Manifest();
    // Entries follow the listing: channel 1, channel 2, then avatars and icons. That puts deep.txt
    // at 1, the 🎧 file at 3, and the two channel-0 files at 4 and 5 with an empty channel name.
    ASSERT_EQ(manifest.size(), 6u);
    EXPECT_EQ(manifest[1], (FilesManifestEntry{1, "Lobby", "/docs/sub/deep.txt", 4, 1765800000,
                                               "channel-1/docs/sub/deep.txt"}));
    EXPECT_EQ(manifest[3], (FilesManifestEntry{2, "Dateien – Grüße 🎧", "/grüße 🎧.txt", 1000,
                                               1765800000, "channel-2/grüße 🎧.txt"}));
    EXPECT_EQ(manifest[4], (FilesManifestEntry{0, "", "/avatar_dXNlcg==", 12, 1765800000,
                                               "avatars/avatar_dXNlcg=="}));
    EXPECT_EQ(manifest[5],
              (FilesManifestEntry{0, "", "/icons/icon_123", 10, 1765800000, "icons/icon_123"}));
}

// Each hostile name appears four times: in a channel's root, in a subfolder, among the icons and
// as an avatar. The bytes carry where the file came from, so two files sharing one place on disk
// would show up as wrong content. Names differing only in case must still get separate files.
TEST_F(ServerFiles, HostileNamesStayBelowTheFilesFolderEachInAFileOfItsOwn) {
    MemoryArea area;
    area.channels = {{5, "Kanal"}};
    for (const std::string& name : kHostileNames) {
        area.files.push_back({5, "/", name, "5 " + name});
        area.files.push_back({5, "/dir", name, "5 dir " + name});
        area.files.push_back({0, "/icons", name, "icon " + name});
        area.files.push_back({0, "/", "avatar_" + name, "avatar " + name});
    }
    const FilesOutcome outcome = Save(area);
    EXPECT_THAT(outcome.failures, ElementsAre());
    EXPECT_EQ(outcome.files, area.files.size());

    const auto manifest = Manifest();
    ASSERT_EQ(manifest.size(), area.files.size());
    std::set<std::string> onDisk = {"2026-12-15/9987.files.txt", "2026-12-15/SHA256SUMS"};
    for (const FilesManifestEntry& entry : manifest) {
        SCOPED_TRACE(EscapeManifestField(entry.serverPath));
        // Whatever the server calls a file, the stored path must pass IsSafeRelativePath.
        EXPECT_TRUE(IsSafeRelativePath(entry.storedPath)) << entry.storedPath;
        // The file the manifest names holds the bytes of the server's file it names.
        const auto file = std::find_if(area.files.begin(), area.files.end(), [&](const auto& f) {
            return f.cid == entry.cid && MemoryArea::PathOf(f) == entry.serverPath;
        });
        ASSERT_NE(file, area.files.end());
        EXPECT_EQ(ReadFile(FileBelow(day / "9987.files", entry.storedPath)), file->bytes);
        onDisk.insert("2026-12-15/9987.files/" + entry.storedPath);
    }
    // Nothing anywhere else, and no two server files in one.
    EXPECT_EQ(FilesOnDisk(), onDisk);

    // The stored names, a long one making paths past Windows' 260 characters, are found again
    // by all that comes after: a second run of the day keeps them, verify and a restore read
    // them, and the retention removes them with their day folder.
    Save(area);
    // A second save of the same day must land on the same stored names and leave nothing extra.
    EXPECT_EQ(FilesOnDisk(), onDisk);
    const std::string snapshot = "\xEF\xBB\xBFversion=3 data=KLUv\r\n";
    std::ofstream(day / "9987.txt", std::ios::binary) << snapshot;
    // The snapshot's own checksum line is needed for verify to pass it.
    DayFolderChecksums(day).Record("9987.txt", Sha256Of(snapshot));
    RecordingConsole console;
    EXPECT_EQ(RunVerify({day}, root, {}, console), 0) << console.text;
    MemoryArea target;
    // Channel 5 maps to itself; channel 0's avatars and icons go back without a mapping, as the
    // next restore test also shows.
    const FilesOutcome restored =
        RestoreServerFiles(target, CheckSavedFiles(day / "9987.txt"), {{5, 5}}, {});
    EXPECT_THAT(restored.failures, ElementsAre());
    // The restored area must hold the same cids, paths and bytes, including names with "/" rebuilt
    // through Upload's split.
    EXPECT_EQ(target.Contents(), area.Contents());
    // Removal has to cope with the long stored paths and leave nothing below root.
    RemoveFolderTree(day);
    EXPECT_EQ(FilesOnDisk(), std::set<std::string>());
}

TEST_F(ServerFiles, AFileThatFailsIsNamedAndLeavesNothingWhileTheOthersGoOn) {
    MemoryArea area = ServerWithFiles();
    area.channels.push_back({3, "Gesperrt"});
    // One channel's listing fails, one download is refused, and one breaks after half its bytes;
    // the rest must still be saved.
    area.failLists = {3};
    area.failDownloads = {"/a.txt"};
    area.breakDownloads = {"/grüße 🎧.txt"};
    const FilesOutcome outcome = Save(area);
    // The 6 files of ServerWithFiles minus the refused and the broken download; channel 3 gives
    // none.
    EXPECT_EQ(outcome.files, 4u);
    // The listing comes first, then the transfers.
    EXPECT_THAT(outcome.failures,
                ElementsAre("Kanal 3 „Gesperrt“, Ordner /: listing refused",
                            "Kanal 1 „Lobby“, /a.txt: download refused: /a.txt",
                            "Kanal 2 „Dateien – Grüße 🎧“, /grüße 🎧.txt: connection closed "
                            "after half the file"));
    // Put in the order of the listing; the failed ones are not there at all.
    std::vector<std::string> stored;
    const auto manifest = Manifest();
    for (const auto& entry : manifest) stored.push_back(entry.storedPath);
    EXPECT_THAT(stored, ElementsAre("channel-1/docs/sub/deep.txt", "channel-2/leer.bin",
                                    "avatars/avatar_dXNlcg==", "icons/icon_123"));
    // No temporary file of the saver may be left after a failed download.
    for (const std::string& name : FilesOnDisk())
        EXPECT_THAT(name, Not(HasSubstr("hulmaris-tmp"))) << name;
    EXPECT_FALSE(fs::exists(day / "9987.files" / "channel-1" / "a.txt"));
    EXPECT_FALSE(fs::exists(day / PathFromUtf8("9987.files/channel-2/grüße 🎧.txt")));

    RecordingConsole console;
    ReportFilesOutcome(outcome, console);
    // 4 + 0 + 12 + 10 = 26 bytes, shown as "0,0" MiB with a comma.
    EXPECT_EQ(console.text,
              " FEHLGESCHLAGEN! 3 Fehler (4 Dateien, 0,0 MiB übertragen):" QV_LINE_END
              "Fehler: Kanal 3 „Gesperrt“, Ordner /: listing refused" QV_LINE_END
              "Fehler: Kanal 1 „Lobby“, /a.txt: download refused: /a.txt" QV_LINE_END
              "Fehler: Kanal 2 „Dateien – Grüße 🎧“, /grüße 🎧.txt: connection closed after "
              "half the file" QV_LINE_END);
}

// Files are put in place on other threads while the next ones come: with many files in
// several folders, every file on disk is the one its SHA256SUMS line and manifest line describe.
// A name the server lists twice is saved once, so the manifest names each file once.
TEST_F(ServerFiles, ManyFilesPutInPlaceAsideAreEachWhatTheChecksumsName) {
    // Each download of /twice.txt yields new bytes and counts itself. If the name listed twice
    // were fetched twice, the file would read "Fassung 2" and downloads would be 2.
    class ChangingArea : public MemoryArea {
    public:
        std::uint64_t Download(std::int64_t cid, const std::string& path,
                               const Sink& sink) override {
            if (path != "/twice.txt") return MemoryArea::Download(cid, path, sink);
            std::string bytes = "Fassung ";
            bytes += std::to_string(++downloads);
            sink(bytes);
            return bytes.size();
        }
        int downloads = 0;
    };
    ChangingArea area;
    area.channels = {{1, "Lobby"}, {2, "Grüße 🎧"}};
    // Sixty files alternate between the two channels, every third one (i % 3 == 0) goes into
    // "/Ordner ä", and file i holds 37 × i bytes, so f0 is empty.
    for (int i = 0; i < 60; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        area.files.push_back({1 + i % 2, i % 3 ? "/" : "/Ordner ä", name,
                              std::string(static_cast<std::size_t>(i) * 37, 'a')});
    }
    area.files.push_back({1, "/", "twice.txt", ""});
    area.files.push_back({1, "/", "twice.txt", ""});

    const FilesOutcome outcome = Save(area);
    EXPECT_THAT(outcome.failures, ElementsAre());
    // 60 files plus one /twice.txt, though it is listed twice.
    EXPECT_EQ(outcome.files, 61u);
    EXPECT_EQ(area.downloads, 1);
    EXPECT_EQ(ReadFile(day / "9987.files" / "channel-1" / "twice.txt"), "Fassung 1");
    const ChecksumList sums = ChecksumList::Load(day);
    std::set<std::string> named;
    for (const FilesManifestEntry& entry : Manifest()) {
        SCOPED_TRACE(entry.storedPath);
        const std::string bytes = ReadFile(day / "9987.files" / PathFromUtf8(entry.storedPath));
        EXPECT_EQ(sums.Find("9987.files/" + entry.storedPath), Sha256Of(bytes));
        named.insert("2026-12-15/9987.files/" + entry.storedPath);
    }
    named.insert({"2026-12-15/9987.files.txt", "2026-12-15/SHA256SUMS"});
    EXPECT_EQ(FilesOnDisk(), named);
    // SHA256SUMS does not list itself: 61 files plus the manifest make 62 lines against 63 names
    // on disk.
    EXPECT_EQ(sums.Entries().size(), named.size() - 1);
}

TEST_F(ServerFiles, ASecondRunOfTheDayLeavesWhatTheServerStillHasOnly) {
    MemoryArea area = ServerWithFiles();
    // The first save of the day; the second below must make the folder match the server as it is
    // then.
    Save(area);
    // Gone from the server since: a file, a whole folder, the icons.
    std::erase_if(area.files, [](const MemoryArea::File& file) {
        return file.name == "a.txt" || file.folder == "/docs/sub" || file.folder == "/icons";
    });
    area.files.push_back({1, "/", "neu.txt", "neu"});
    Save(area);
    EXPECT_EQ(FilesOnDisk(), (std::set<std::string>{
                                 "2026-12-15/9987.files.txt", "2026-12-15/SHA256SUMS",
                                 "2026-12-15/9987.files/channel-1/neu.txt",
                                 "2026-12-15/9987.files/channel-2/leer.bin",
                                 "2026-12-15/9987.files/channel-2/grüße 🎧.txt",
                                 "2026-12-15/9987.files/avatars/avatar_dXNlcg=="}));
    // FilesOnDisk shows files only, so these checks make sure emptied folders are removed too.
    EXPECT_FALSE(fs::exists(day / "9987.files" / "channel-1" / "docs"));
    EXPECT_FALSE(fs::exists(day / "9987.files" / "icons"));
    std::set<std::string> listed;
    const ChecksumList sums = ChecksumList::Load(day);
    for (const auto& [name, hash] : sums.Entries()) listed.insert(name);
    EXPECT_EQ(listed, (std::set<std::string>{"9987.files.txt", "9987.files/channel-1/neu.txt",
                                             "9987.files/channel-2/leer.bin",
                                             "9987.files/channel-2/grüße 🎧.txt",
                                             "9987.files/avatars/avatar_dXNlcg=="}));
    // neu.txt, leer.bin, the 🎧 file and the avatar; not-an-avatar.dat is still not saved.
    EXPECT_EQ(Manifest().size(), 4u);

    // Without the channel list, nothing of the day's files changes.
    const std::set<std::string> before = FilesOnDisk();
    const std::string manifest = ReadFile(day / "9987.files.txt");
    area.failChannels = true;
    // With the files cleared, a save that went ahead would empty the folder, so an unchanged
    // folder shows it stopped at the failed channel list.
    area.files.clear();
    EXPECT_THAT(Save(area).failures, ElementsAre("Kanalliste: channellist refused"));
    EXPECT_EQ(FilesOnDisk(), before);
    EXPECT_EQ(ReadFile(day / "9987.files.txt"), manifest);
}

TEST_F(ServerFiles, ARestoreUploadsEachFileToItsChannelsNewIdAndSkipsChannelsThatAreGone) {
    MemoryArea area = ServerWithFiles();
    Save(area);
    // Reads the saved files belonging to the snapshot path and checks them against manifest and
    // checksums.
    const SavedFiles saved = CheckSavedFiles(day / "9987.txt");
    EXPECT_EQ(saved.entries.size(), 6u);

    MemoryArea target;
    // Channel 1 is now 11; channel 2 is gone.
    const FilesOutcome outcome = RestoreServerFiles(target, saved, {{1, 11}, {7, 17}}, {});
    EXPECT_THAT(outcome.failures, ElementsAre());
    EXPECT_THAT(outcome.skipped,
                ElementsAre("Kanal 2 „Dateien – Grüße 🎧“, /leer.bin: den Kanal gibt es nicht mehr",
                            "Kanal 2 „Dateien – Grüße 🎧“, /grüße 🎧.txt: den Kanal gibt es nicht "
                            "mehr"));
    EXPECT_EQ(outcome.files, 4u);
    EXPECT_EQ(target.Contents(), (std::map<std::string, std::string>{
                                     {"11:/a.txt", "Zeile 1\nZeile 2\n"},
                                     {"11:/docs/sub/deep.txt", "tief"},
                                     {"0:/avatar_dXNlcg==", "avatar bytes"},
                                     {"0:/icons/icon_123", "icon bytes"}}));
    // Each folder once, outermost first.
    EXPECT_THAT(target.madeFolders, ElementsAre("11:/docs", "11:/docs/sub", "0:/icons"));

    RecordingConsole console;
    ReportFilesOutcome(outcome, console);
    EXPECT_EQ(console.text,
              " OK (4 Dateien, 0,0 MiB)" QV_LINE_END
              "Übersprungen: Kanal 2 „Dateien – Grüße 🎧“, /leer.bin: den Kanal gibt es nicht "
              "mehr" QV_LINE_END
              "Übersprungen: Kanal 2 „Dateien – Grüße 🎧“, /grüße 🎧.txt: den Kanal gibt es "
              "nicht mehr" QV_LINE_END);
}

TEST_F(ServerFiles, VerifyChecksTheSavedFilesAgainstTheManifestAndTheChecksums) {
    const std::string snapshot = "\xEF\xBB\xBFversion=3 data=KLUv\r\n";
    std::ofstream(day / "9987.txt", std::ios::binary) << snapshot;
    DayFolderChecksums(day).Record("9987.txt", Sha256Of(snapshot));
    MemoryArea area = ServerWithFiles();
    Save(area);
    // Verifies the day folder of 2026-12-15, with no folder named, and returns the exit status
    // with the printed text.
    const auto verify = [&] {
        RecordingConsole console;
        const int status =
            RunVerify({}, root, std::chrono::year_month_day{std::chrono::year{2026},
                                                            std::chrono::December,
                                                            std::chrono::day{15}},
                      console);
        return std::make_pair(status, console.text);
    };
    // Verify names the day folder's files with the platform's separator.
#define QV_DAY "Prüfe 2026-12-15" QV_SEPARATOR
    EXPECT_EQ(verify(), std::make_pair(0, std::string(QV_DAY "9987.txt... OK" QV_LINE_END
                                                      QV_DAY "9987.files.txt... OK" QV_LINE_END
                                                      QV_DAY "9987.files (6 Dateien)... "
                                                      "OK" QV_LINE_END)));

    // Same length as "icon bytes", so only the checksum can tell it apart.
    std::ofstream(day / "9987.files" / "icons" / "icon_123", std::ios::binary) << "ICON bytes";
    // Shorter than the manifest says, so the size check reports it before any checksum.
    std::ofstream(day / "9987.files" / "channel-1" / "a.txt", std::ios::binary) << "short";
    fs::remove(day / "9987.files" / "avatars" / "avatar_dXNlcg==");
    // A file the manifest does not list is an error of its own.
    std::ofstream(day / "9987.files" / "channel-1" / "holiday.jpg", std::ios::binary) << "x";
    // The errors follow the manifest's order, and the unlisted file comes last.
    EXPECT_EQ(verify(),
              std::make_pair(1, std::string(QV_DAY "9987.txt... OK" QV_LINE_END
                                            QV_DAY "9987.files.txt... OK" QV_LINE_END
                                            QV_DAY "9987.files (6 Dateien)... FEHLER: 4 "
                                            "Fehler:" QV_LINE_END
                                            "Fehler: channel-1/a.txt: Größe weicht von der "
                                            "Dateiliste ab" QV_LINE_END
                                            "Fehler: avatars/avatar_dXNlcg==: nicht vorhanden" QV_LINE_END
                                            "Fehler: icons/icon_123: Prüfsumme weicht von "
                                            "SHA256SUMS ab: Datei verändert oder beschädigt" QV_LINE_END
                                            "Fehler: channel-1/holiday.jpg: nicht in "
                                            "9987.files.txt" QV_LINE_END)));

    // A manifest that is gone fails on its own line, and its files are not judged without it.
    fs::remove(day / "9987.files.txt");
    EXPECT_EQ(verify(), std::make_pair(1, std::string(QV_DAY "9987.txt... OK" QV_LINE_END
                                                      QV_DAY "9987.files.txt... FEHLER: "
                                                      "nicht vorhanden" QV_LINE_END)));
#undef QV_DAY
}

// One way to damage a saved day folder, and the start of the failure text CheckSavedFiles must
// throw for it.
struct DamageCase {
    std::string what;
    std::function<void(const fs::path& day)> damage;
    std::string fault;
};

TEST_F(ServerFiles, ARestoreRefusesSavedFilesThatAreNotAsTheBackupLeftThem) {
    const DamageCase cases[] = {
        {"no manifest", [](const fs::path& d) { fs::remove(d / "9987.files.txt"); },
         "9987.files.txt fehlt: keine Dateien zu diesem Snapshot gesichert"},
        {"a file gone",
         [](const fs::path& d) { fs::remove(d / "9987.files" / "icons" / "icon_123"); },
         "9987.files/icons/icon_123 fehlt"},
        {"a file changed, its size kept",
         [](const fs::path& d) {
             // Same length as "icon bytes", so only the checksum reveals the change.
             std::ofstream(d / "9987.files" / "icons" / "icon_123", std::ios::binary)
                 << "ICON bytes";
         },
         "9987.files/icons/icon_123: Prüfsumme weicht von SHA256SUMS ab"},
        {"a file cut short",
         [](const fs::path& d) {
             // Four bytes against the ten the manifest records, so the size mismatch is reported.
             std::ofstream(d / "9987.files" / "icons" / "icon_123", std::ios::binary) << "icon";
         },
         "9987.files/icons/icon_123: Größe weicht von 9987.files.txt ab"},
        {"the manifest changed",
         [](const fs::path& d) {
             // One appended newline changes the manifest's checksum while every file stays intact.
             std::ofstream(d / "9987.files.txt", std::ios::binary | std::ios::app) << "\n";
         },
         "9987.files.txt: Prüfsumme weicht von SHA256SUMS ab"},
        {"a manifest line that leads outside",
         [](const fs::path& d) {
             // The manifest is rewritten with a stored path that climbs out of the files folder,
             // and SHA256SUMS goes too; only the "9987.files.txt: " prefix of the failure is
             // fixed.
             std::ofstream(d / "9987.files.txt", std::ios::binary)
                 << FilesManifestHeader()
                 << "1\tLobby\t/a.txt\t3\t2025-12-15T12:00:00Z\t../../etc/passwd\n";
             fs::remove(d / "SHA256SUMS");
         },
         "9987.files.txt: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a freshly saved day folder, so one damage does not carry into the
        // next.
        fs::remove_all(day);
        fs::create_directories(day);
        MemoryArea area = ServerWithFiles();
        Save(area);
        c.damage(day);
        try {
            CheckSavedFiles(day / "9987.txt");
            ADD_FAILURE() << "no FileFailure";
        } catch (const FileFailure& failure) {
            EXPECT_THAT(failure.what(), ::testing::StartsWith(c.fault));
        }
    }
}

TEST(FilesOutcomeLine, MiBWithOnePlaceAfterTheComma) {
    // One MiB is 1048576 bytes, and 52428.8 bytes is exactly 0,05 MiB, so 52428 rounds down to
    // "0,0" and 52429 up to "0,1". 3.5 TiB comes out as exactly 3670016 MiB, with no overflow.
    const std::pair<std::uint64_t, std::string> cases[] = {
        {0, "0,0"},           {52428, "0,0"},      {52429, "0,1"},
        {1 << 20, "1,0"},     {1572864, "1,5"},    {(std::uint64_t{1} << 20) * 1000, "1000,0"},
        {(std::uint64_t{1} << 40) * 3 + (std::uint64_t{1} << 39), "3670016,0"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatMiB(bytes), text) << bytes;
    RecordingConsole console;
    // One file and 1.5 MiB: the singular "Datei" with the same number format.
    ReportFilesOutcome({1, 1572864, {}, {}}, console);
    EXPECT_EQ(console.text, " OK (1 Datei, 1,5 MiB)" QV_LINE_END);
}

}  // namespace
}  // namespace hulmaris
