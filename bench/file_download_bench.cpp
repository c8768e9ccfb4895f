// A file downloaded by the library as a program runs it, beside socat doing the same work on the
// wire. Every run is a fresh process (no warm buffers), the runs alternate within one go, and
// each row gives the median wall time of ROUNDS runs, the median processor time (user and
// system) and the peak memory of the measured process (wait4's rusage of the child; with the
// sync, the larger of the two).
//
//   file_download_bench [--rounds N] [--mib N] [--memory-mib N] [--dir DIR]
//
//   library   this program started afresh: it connects to the simulator, logs in, selects the
//             server and calls FileDownload into a std::ofstream on DIR's file system; then
//             `sync FILE`. Its time includes the connection, the login and the set-up.
//   socat     `socat -b 262144` given the key of a set-up made just before (not counted),
//             writing what the transfer port sends into a file beside it; then `sync FILE`.
//   memory    one library run with a file of MEMORY-MIB MiB (default 1024; 0 leaves it out):
//             its peak memory beside the small file's shows whether memory stays flat.
//
// Before every run the file of the last run is removed and `sync` runs. The simulator serves a
// generated file that looks like compressed data. The load average before and after is printed:
// on a busy machine the figures mean little.
//
// Example: build/bench/file_download_bench --rounds 7 --mib 100
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "QuorvellTS3A.h"
#include "fresh_process.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;
using quorvell::bench::PrintLoad;
using quorvell::bench::RunFresh;
using quorvell::bench::Sample;
using quorvell::bench::Table;
using quorvell::bench::ThenSync;
using quorvell::testing::SimProcess;

constexpr const char* kPassword = "pw";
constexpr std::int64_t kChannel = 2;
constexpr const char* kFile = "/bench.bin";

struct Options {
    int rounds = 7;
    std::uint64_t mib = 100;
    std::uint64_t memoryMib = 1024;
    fs::path dir;
};

// The child: one download, as a program would make it.
int DownloadChild(std::uint16_t port, const std::string& out) {
    quorvell::TQuorvellTS3 client("127.0.0.1", port, false);
    client.Login("serveradmin", kPassword);
    client.Use(1, false);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    client.FileDownload(kChannel, "", kFile, file);
    return file.flush() ? 0 : 1;
}

class Bench {
public:
    Bench(const Options& options, std::uint64_t mib, std::string self)
        : FDir(options.dir / ("mib-" + std::to_string(mib))),
          FBytes(mib << 20),
          FSelf(std::move(self)) {
        fs::create_directories(FDir);
        std::ofstream(FDir / "world.txt")
            << "login serveradmin " << kPassword
            << "\nserver virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online\n"
               "channel 1 2 Dateien\nfile 1 2 "
            << kFile << " @" << FBytes << "\n";
        FSim = std::make_unique<SimProcess>(
            std::vector<std::string>{"--world", (FDir / "world.txt").string(), "--ft-key-timeout",
                                     "600000", "--ft-port-file", (FDir / "ft-port").string()});
        std::ifstream(FDir / "ft-port") >> FTransferPort;
        FSetUp = std::make_unique<quorvell::TQuorvellTS3>("127.0.0.1", FSim->Port(), false);
        FSetUp->Login("serveradmin", kPassword);
        FSetUp->Use(1, false);
    }

    Sample Library() {
        Clean();
        const fs::path out = FDir / "library.bin";
        const Sample sample = ThenSync(out, [&] {
            return RunFresh({FSelf, "--download", std::to_string(FSim->Port()), out.string()});
        });
        Check(out);
        return sample;
    }

    Sample Socat() {
        Clean();
        quorvell::TFtInitDownloadResponse init;
        FSetUp->FtInitDownload(1, kFile, kChannel, 0, init);
        std::ofstream(FDir / "key", std::ios::binary) << init.ftkey;
        const fs::path out = FDir / "socat.bin";
        const Sample sample = ThenSync(out, [&] {
            // -t: after the key is sent, wait for the server to end the stream.
            return RunFresh({"socat", "-b", "262144", "-t", "600", "-",
                             "TCP:127.0.0.1:" + std::to_string(FTransferPort)},
                            FDir / "key", out);
        });
        Check(out);
        return sample;
    }

private:
    void Check(const fs::path& file) const {
        if (fs::file_size(file) != FBytes)
            throw std::runtime_error(file.string() + " has the wrong size");
    }

    void Clean() {
        fs::remove(FDir / "library.bin");
        fs::remove(FDir / "socat.bin");
        quorvell::bench::Sync();
    }

    fs::path FDir;
    std::uint64_t FBytes;
    std::string FSelf;
    std::unique_ptr<SimProcess> FSim;
    std::uint16_t FTransferPort = 0;
    std::unique_ptr<quorvell::TQuorvellTS3> FSetUp;
};

void Measure(const Options& options, const std::string& self) {
    PrintLoad("before");
    Table table;
    {
        Bench bench(options, options.mib, self);
        quorvell::bench::Alternate(options.rounds,
                                   {[&] { table.Add("library+sync", bench.Library()); },
                                    [&] { table.Add("socat+sync", bench.Socat()); }});
    }
    table.Print("download of a " + std::to_string(options.mib) + " MiB file, " +
                std::to_string(options.rounds) + " fresh runs each, alternating");
    std::printf("library / socat: %.2fx\n",
                table.MedianSeconds("library+sync") / table.MedianSeconds("socat+sync"));
    PrintLoad("after");
    if (options.memoryMib == 0) return;
    Options large = options;
    large.mib = options.memoryMib;
    Bench bench(large, large.mib, self);
    Table memory;
    memory.Add("library+sync", bench.Library());
    memory.Print("download of a " + std::to_string(large.mib) + " MiB file, once, for memory");
}

Options Parse(int argc, char** argv) {
    Options options;
    for (const auto& [arg, value] : quorvell::bench::OptionPairs(argc, argv)) {
        if (arg == "--rounds")
            options.rounds = std::stoi(value);
        else if (arg == "--mib")
            options.mib = std::stoull(value);
        else if (arg == "--memory-mib")
            options.memoryMib = std::stoull(value);
        else if (arg == "--dir")
            options.dir = value;
        else
            throw std::invalid_argument("unknown option " + arg);
    }
    if (options.rounds < 1 || options.mib < 1) throw std::invalid_argument("rounds and mib >= 1");
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::string(argv[1]) == "--download")
            return DownloadChild(static_cast<std::uint16_t>(std::stoul(argv[2])), argv[3]);
        Options options = Parse(argc, argv);
        if (options.dir.empty()) options.dir = fs::temp_directory_path();
        options.dir /= "file-download-bench-" + std::to_string(std::random_device()());
        const quorvell::bench::ScratchFolder scratch(options.dir);
        Measure(options, fs::canonical("/proc/self/exe").string());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "file_download_bench: %s\n", error.what());
        return 1;
    }
}
