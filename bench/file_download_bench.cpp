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
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "QuorvellTS3A.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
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

struct Sample {
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMib = 0;
};

// Runs `argv` with stdin and stdout from/to the given files (empty: /dev/null); throws when it
// fails.
Sample Run(const std::vector<std::string>& argv, const fs::path& in = {},
           const fs::path& out = {}) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int input = open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
        const int output =
            open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (input < 0 || output < 0) _exit(126);
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid < 0) throw std::runtime_error("fork failed");
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait4 failed");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed with status " + std::to_string(status));
    const auto cpu = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
    };
    return {seconds, cpu(usage.ru_utime) + cpu(usage.ru_stime),
            static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// The measured process, then `sync FILE`, timed together.
Sample WithSync(const fs::path& file, const std::function<Sample()>& run) {
    const auto start = Clock::now();
    Sample sample = run();
    const Sample sync = Run({"sync", file.string()});
    sample.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sample.cpuSeconds += sync.cpuSeconds;
    sample.peakMib = std::max(sample.peakMib, sync.peakMib);
    return sample;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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
        const Sample sample = WithSync(out, [&] {
            return Run({FSelf, "--download", std::to_string(FSim->Port()), out.string()});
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
        const Sample sample = WithSync(out, [&] {
            // -t: after the key is sent, wait for the server to end the stream.
            return Run({"socat", "-b", "262144", "-t", "600", "-",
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
        Run({"sync"});
    }

    fs::path FDir;
    std::uint64_t FBytes;
    std::string FSelf;
    std::unique_ptr<SimProcess> FSim;
    std::uint16_t FTransferPort = 0;
    std::unique_ptr<quorvell::TQuorvellTS3> FSetUp;
};

class Table {
public:
    void Add(const std::string& row, const Sample& sample) {
        if (!FSeconds.contains(row)) FOrder.push_back(row);
        FSeconds[row].push_back(sample.seconds);
        FCpu[row].push_back(sample.cpuSeconds);
        FPeak[row].push_back(sample.peakMib);
    }
    double MedianSeconds(const std::string& row) const { return Median(FSeconds.at(row)); }
    void Print(const std::string& title) const {
        std::printf("\n%s\n%-24s %9s %9s %9s %9s %13s\n", title.c_str(), "", "median_s", "min_s",
                    "max_s", "cpu_s", "peak_rss_MiB");
        for (const auto& row : FOrder) {
            const auto& s = FSeconds.at(row);
            std::printf("%-24s %9.3f %9.3f %9.3f %9.3f %13.1f\n", row.c_str(), Median(s),
                        *std::min_element(s.begin(), s.end()),
                        *std::max_element(s.begin(), s.end()), Median(FCpu.at(row)),
                        *std::max_element(FPeak.at(row).begin(), FPeak.at(row).end()));
        }
        std::fflush(stdout);
    }

private:
    std::vector<std::string> FOrder;
    std::map<std::string, std::vector<double>> FSeconds, FCpu, FPeak;
};

void PrintLoad(const char* when) {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

void Measure(const Options& options, const std::string& self) {
    PrintLoad("before");
    Table table;
    {
        Bench bench(options, options.mib, self);
        for (int round = 0; round < options.rounds; ++round) {
            // Each round starts with the other, so drift favours neither.
            if (round % 2 == 1) table.Add("socat+sync", bench.Socat());
            table.Add("library+sync", bench.Library());
            if (round % 2 == 0) table.Add("socat+sync", bench.Socat());
        }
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
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) throw std::invalid_argument("missing value after " + arg);
        const std::string value = argv[++i];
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
        fs::create_directories(options.dir);
        try {
            Measure(options, fs::canonical("/proc/self/exe").string());
        } catch (...) {
            fs::remove_all(options.dir);
            throw;
        }
        fs::remove_all(options.dir);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "file_download_bench: %s\n", error.what());
        return 1;
    }
}
