// A backup with Files=yes of a server holding many small files, as an admin runs it: a fresh
// hulmaris process per round against the simulator, its wall time per file; then the same save
// in this process through a counting file area, for the commands the query connection carries
// per file.
//
//   files_backup_bench [--files N] [--channels C] [--rounds R]
//
// N files (default 10000) of 1 to 4 KiB spread over C channels (default 100), each channel with
// a subfolder holding half its files; R rounds (default 3), the median printed. Each round
// starts with an empty backup folder and `sync`, so no round pays for the one before it.
//
// Example: build/bench/files_backup_bench --files 10000 --rounds 3
#include <QuorvellTS3A.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "checksums.h"
#include "client_file_area.h"
#include "fresh_process.h"
#include "server_files.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;

// Counts what the save asks of the server: each call is one query command (a listing, a
// transfer's set-up); the channel list is one more.
class CountingArea : public hulmaris::FileArea {
public:
    explicit CountingArea(hulmaris::FileArea& inner) : FInner(inner) {}
    std::size_t commands = 0;

    std::vector<Channel> Channels() override {
        ++commands;
        return FInner.Channels();
    }
    std::vector<Entry> List(std::int64_t cid, const std::string& folder) override {
        ++commands;
        return FInner.List(cid, folder);
    }
    std::uint64_t Download(std::int64_t cid, const std::string& path, const Sink& sink) override {
        ++commands;
        return FInner.Download(cid, path, sink);
    }
    void MakeFolder(std::int64_t cid, const std::string& path) override {
        ++commands;
        FInner.MakeFolder(cid, path);
    }
    void Upload(std::int64_t cid, const std::string& path, std::uint64_t size,
                const Source& source) override {
        ++commands;
        FInner.Upload(cid, path, size, source);
    }

private:
    hulmaris::FileArea& FInner;
};

std::string World(int files, int channels) {
    std::string world =
        "login serveradmin quorvell-demo\n"
        "server virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online\n"
        "snapshot 1 hash=YmVuY2g=|virtualserver_name=Bench\n";
    for (int c = 1; c <= channels; ++c)
        world += "channel 1 " + std::to_string(c) + " Kanal\\s" + std::to_string(c) + "\\s–\\sGrüße\n";
    std::mt19937 random(42);
    for (int i = 0; i < files; ++i) {
        const int channel = 1 + i % channels;
        const std::string folder = (i / channels) % 2 == 0 ? "" : "/Unterordner\\s🎧";
        world += "file 1 " + std::to_string(channel) + " " + folder + "/datei-" +
                 std::to_string(i) + "-ä.bin @" + std::to_string(1024 + random() % 3072) + "\n";
    }
    return world;
}

// The copy in `dir` finds its ini file beside itself, and the backup folder the ini names.
double RunHulmaris(const fs::path& dir) {
    try {
        return quorvell::bench::RunFresh({(dir / "hulmaris").string()}).seconds;
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "%s\n", error.what());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int files = 10000, channels = 100, rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (option == "--files") files = value;
        else if (option == "--channels") channels = value;
        else if (option == "--rounds") rounds = value;
    }
    const quorvell::bench::ScratchFolder scratch(
        fs::temp_directory_path() /
        ("quorvell-files-bench-" + std::to_string(std::random_device{}())));
    const fs::path& dir = scratch.Path();
    std::ofstream(dir / "world.txt", std::ios::binary) << World(files, channels);
    quorvell::testing::SimProcess sim({"--world", (dir / "world.txt").string()});
    fs::copy_file(HULMARIS_PATH, dir / "hulmaris");
    std::ofstream(dir / "hulmaris.ini", std::ios::binary)
        << "[Settings]\nHost=127.0.0.1\nPort=" << sim.Port()
        << "\nPass=quorvell-demo\nFolder=backups\nFiles=yes\n";

    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        fs::remove_all(dir / "backups");
        quorvell::bench::Sync();
        times.push_back(RunHulmaris(dir));
    }
    const double median = quorvell::bench::Median(times);

    // The same save in this process, counted.
    quorvell::TQuorvellTS3 client("127.0.0.1", sim.Port(), false);
    client.Login("serveradmin", "quorvell-demo");
    client.Use(1, false);
    const auto area = hulmaris::FileAreaOf(client);
    CountingArea counting(*area);
    fs::create_directories(dir / "counted");
    hulmaris::DayFolderChecksums checksums(dir / "counted");
    const auto outcome =
        hulmaris::SaveServerFiles(counting, dir / "counted", "9987.txt", checksums, {});

    std::printf("%d small files in %d channels, median of %d fresh hulmaris runs\n", files,
                channels, rounds);
    std::printf("  whole backup   %8.3f s\n", median);
    std::printf("  per file       %8.3f ms\n", median * 1000.0 / files);
    std::printf("  commands       %8zu (%.3f per file; %zu files saved, %zu failed)\n",
                counting.commands, static_cast<double>(counting.commands) / files,
                outcome.files, outcome.failures.size());
    return 0;
}
