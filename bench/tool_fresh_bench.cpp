// hulmaris as an admin runs it, beside socat doing the same work on the wire. Every run is a
// fresh process (no warm buffers), the runs alternate within one go, and each row gives the
// median wall time of ROUNDS runs, the median processor time (user and system) and the peak
// memory of the measured process (wait4's rusage of the child; for socat+sync, the larger of
// the two).
//
//   tool_fresh_bench [--rounds N] [--restore-rounds N] [--mib N] [--memory-mib N] [--dir DIR]
//   [--hulmaris [LABEL=]PATH]...
//
//   backup    `hulmaris --config INI` against the simulator serving a generated snapshot of MIB
//             MiB (--snapshot-bytes: a real snapshot's sections, with escapes, umlauts, CJK and
//             emoji), beside the plain way at its best: `socat -b 262144` sending "login",
//             "use sid=1", "serversnapshotcreate" and "quit" and writing everything it gets into
//             a file on the same file system, then `sync FILE`: the same bytes fetched and put
//             on disk. The day folder and socat's file are removed and `sync` runs before every
//             run, so no run pays for the one before it.
//   verify    `hulmaris --config INI verify` of each backup's day folder, right after it.
//   restore   `hulmaris --config INI restore FILE --sid 1 --yes` of the backup's file (which also
//             takes the server's current snapshot as its safety copy first), beside socat
//             sending "login", "use sid=1", "serversnapshotdeploy <the snapshot>" from a file
//             and reading the reply. The row "socat backup+deploy" adds the two socat medians:
//             the same exchanges as the tool's restore. --restore-rounds (default: ROUNDS) sets
//             how many; 0 leaves the restores out.
//   memory    one backup, verify and restore of a MEMORY-MIB MiB snapshot (default 1024), for the
//             peak memory; 0 leaves it out.
//
// --hulmaris may be given more than once (e.g. `--hulmaris before=/tmp/old/hulmaris`): every
// binary takes its turn in each round, so builds are compared in one run. Without it the
// hulmaris of this build is measured. DIR (default: a new folder in the temporary folder) must
// have room for a few times MEMORY-MIB; it is removed at the end. The machine's load average
// before and after the backups is printed with them: on a busy machine the figures mean little.
//
// Example: build/bench/tool_fresh_bench --rounds 5 --mib 100 --memory-mib 1024
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fresh_process.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;
using quorvell::bench::Alternate;
using quorvell::bench::PrintLoad;
using quorvell::bench::RunFresh;
using quorvell::bench::Sample;
using quorvell::bench::Table;
using quorvell::testing::SimProcess;

constexpr std::string_view kLogin = "login client_login_name=serveradmin client_login_password=pw";

struct Tool {
    std::string label;
    std::string path;
};

struct Options {
    int rounds = 5;
    int restoreRounds = -1;  // as many as rounds
    std::uint64_t mib = 100;
    std::uint64_t memoryMib = 1024;
    fs::path dir;
    std::vector<Tool> tools;
};

// The tool's own output is of no interest here.
Sample RunQuiet(const std::vector<std::string>& argv) {
    return RunFresh(argv, {}, {}, quorvell::bench::Errors::kDiscarded);
}

void WriteText(const fs::path& path, std::string_view text) {
    std::ofstream file(path, std::ios::binary);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

// The snapshot of a file the tool wrote: without the byte-order mark and the final CR LF.
void WriteDeployCommands(const fs::path& backupFile, const fs::path& commands) {
    std::ifstream in(backupFile, std::ios::binary);
    std::ofstream out(commands, std::ios::binary);
    out << kLogin << "\n\ruse sid=1\n\rserversnapshotdeploy ";
    const auto size = fs::file_size(backupFile);
    in.seekg(3);
    std::vector<char> chunk(1 << 20);
    for (std::uint64_t left = size - 5; left > 0;) {
        const auto n = std::min<std::uint64_t>(left, chunk.size());
        in.read(chunk.data(), static_cast<std::streamsize>(n));
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    out << "\n\rquit\n\r";
    if (!in || !out.flush()) throw std::runtime_error("cannot write the deploy commands");
}

// Every reply of a socat exchange ended in "error id=0".
void CheckReplies(const fs::path& replies, int expected) {
    std::ifstream in(replies, std::ios::binary);
    std::string tail(4096, '\0');
    const auto size = fs::file_size(replies);
    int ok = 0;
    std::string text;
    if (size < 1 << 20) {
        text.assign(std::istreambuf_iterator<char>(in), {});
    } else {
        // A fetched snapshot: the replies before it are in the head, its own error line at the end.
        text.resize(4096);
        in.read(text.data(), 4096);
        in.seekg(static_cast<std::streamoff>(size - 4096));
        in.read(tail.data(), 4096);
        text += tail;
    }
    for (std::size_t at = 0; (at = text.find("error id=0 msg=ok", at)) != std::string::npos; ++at)
        ++ok;
    if (ok < expected) throw std::runtime_error("socat got an error reply: " + replies.string());
}

class Bench {
public:
    Bench(const Options& options, std::uint64_t mib)
        : FOptions(options),
          FDir(options.dir / ("mib-" + std::to_string(mib))),
          FSnapshotBytes(mib << 20) {
        fs::create_directories(FDir);
        WriteText(FDir / "world.txt",
                  "login serveradmin pw\n"
                  "server virtualserver_id=1 virtualserver_port=9987 "
                  "virtualserver_status=online virtualserver_name=Bench\n");
        FSim = std::make_unique<SimProcess>(
            std::vector<std::string>{"--world", (FDir / "world.txt").string(), "--snapshot-bytes",
                                     "1=" + std::to_string(FSnapshotBytes)});
        WriteText(FDir / "hulmaris.ini",
                  "[Settings]\nHost=127.0.0.1\nPort=" + std::to_string(FSim->Port()) +
                      "\nUser=serveradmin\nPass=pw\nFolder=" + (FDir / "out").string() + "\n");
    }

    Sample ToolBackup(const Tool& tool) {
        Clean();
        const Sample sample = RunQuiet({tool.path, "--config", (FDir / "hulmaris.ini").string()});
        const fs::path file = DayFolder() / "9987.txt";
        if (fs::file_size(file) != FSnapshotBytes + 5)
            throw std::runtime_error("the backup file has the wrong size");
        return sample;
    }

    // Checks the day folder that the last backup left.
    Sample ToolVerify(const Tool& tool) {
        return RunQuiet({tool.path, "--config", (FDir / "hulmaris.ini").string(), "verify"});
    }

    Sample SocatBackup() {
        Clean();
        WriteText(FDir / "fetch.cmd",
                  std::string(kLogin) + "\n\ruse sid=1\n\rserversnapshotcreate\n\rquit\n\r");
        const fs::path out = FDir / "socat.out";
        const Sample sample = quorvell::bench::ThenSync(out, [&] {
            return RunFresh(SocatArgs(), FDir / "fetch.cmd", out);
        });
        if (fs::file_size(out) < FSnapshotBytes) throw std::runtime_error("socat got too little");
        CheckReplies(out, 3);
        return sample;
    }

    // Before the restores: the file to restore, and the same snapshot as socat's command.
    void PrepareRestore() {
        Clean();
        RunQuiet({FOptions.tools.front().path, "--config", (FDir / "hulmaris.ini").string()});
        fs::create_directories(FDir / "restore");
        fs::rename(DayFolder() / "9987.txt", FDir / "restore" / "9987.txt");
        WriteDeployCommands(FDir / "restore" / "9987.txt", FDir / "deploy.cmd");
        Clean();
    }

    Sample ToolRestore(const Tool& tool) {
        Clean();
        return RunQuiet({tool.path, "--config", (FDir / "hulmaris.ini").string(), "restore",
                         (FDir / "restore" / "9987.txt").string(), "--sid", "1", "--yes"});
    }

    Sample SocatDeploy() {
        Clean();
        const fs::path out = FDir / "deploy.reply";
        const Sample sample = RunFresh(SocatArgs(), FDir / "deploy.cmd", out);
        CheckReplies(out, 3);
        return sample;
    }

private:
    std::vector<std::string> SocatArgs() const {
        // -t: after the commands' end, wait for the server to close (it does after "quit").
        // -b: reads and writes of 256 KiB, not the default 8 KiB.
        return {"socat", "-b", "262144", "-t", "600", "-",
                "TCP:127.0.0.1:" + std::to_string(FSim->Port())};
    }

    fs::path DayFolder() const {
        // Beside it lies the folder's lock file.
        for (const auto& entry : fs::directory_iterator(FDir / "out"))
            if (entry.is_directory()) return entry.path();
        throw std::runtime_error("no day folder");
    }

    void Clean() {
        fs::remove_all(FDir / "out");
        fs::remove(FDir / "socat.out");
        quorvell::bench::Sync();
    }

    const Options& FOptions;
    fs::path FDir;
    std::uint64_t FSnapshotBytes;
    std::unique_ptr<SimProcess> FSim;
};

void PrintRatios(const Table& table, const Options& options, const std::string& socatRow,
                 const std::string& what) {
    for (const Tool& tool : options.tools)
        std::printf("%s %s / %s: %.2fx\n", tool.label.c_str(), what.c_str(), socatRow.c_str(),
                    table.MedianSeconds(tool.label + " " + what) / table.MedianSeconds(socatRow));
}

void Measure(const Options& options, std::uint64_t mib, int rounds, int restoreRounds) {
    PrintLoad("before the backups");
    Bench bench(options, mib);
    Table backup({.rowWidth = 28}), verify({.rowWidth = 28}), restore({.rowWidth = 28});
    std::vector<std::function<void()>> backups, restores;
    for (const Tool& tool : options.tools) {
        backups.push_back([&] {
            backup.Add(tool.label + " backup", bench.ToolBackup(tool));
            verify.Add(tool.label + " verify", bench.ToolVerify(tool));
        });
        restores.push_back([&] { restore.Add(tool.label + " restore", bench.ToolRestore(tool)); });
    }
    backups.push_back([&] { backup.Add("socat+sync", bench.SocatBackup()); });
    restores.push_back([&] { restore.Add("socat deploy", bench.SocatDeploy()); });
    Alternate(rounds, backups);
    if (restoreRounds > 0) bench.PrepareRestore();
    Alternate(restoreRounds, restores);
    const std::string heading = std::to_string(mib) + " MiB snapshot, " + std::to_string(rounds) +
                                " fresh runs each, alternating";
    backup.Print("backup of a " + heading);
    PrintRatios(backup, options, "socat+sync", "backup");
    verify.Print("verify of the backup of a " + heading);
    PrintLoad("after the backups");
    if (restoreRounds <= 0) return;
    restore.Print("restore of a " + std::to_string(mib) + " MiB snapshot, " +
                  std::to_string(restoreRounds) + " fresh runs each, alternating");
    PrintRatios(restore, options, "socat deploy", "restore");
    const double wireWork =
        backup.MedianSeconds("socat+sync") + restore.MedianSeconds("socat deploy");
    for (const Tool& tool : options.tools)
        std::printf("%s restore / (socat+sync + socat deploy = %.3f s): %.2fx\n",
                    tool.label.c_str(), wireWork,
                    restore.MedianSeconds(tool.label + " restore") / wireWork);
    std::fflush(stdout);
}

Options Parse(int argc, char** argv) {
    Options options;
    for (const auto& [arg, value] : quorvell::bench::OptionPairs(argc, argv)) {
        if (arg == "--rounds")
            options.rounds = std::stoi(value);
        else if (arg == "--restore-rounds")
            options.restoreRounds = std::stoi(value);
        else if (arg == "--mib")
            options.mib = std::stoull(value);
        else if (arg == "--memory-mib")
            options.memoryMib = std::stoull(value);
        else if (arg == "--dir")
            options.dir = value;
        else if (arg == "--hulmaris") {
            const auto eq = value.find('=');
            options.tools.push_back(eq == std::string::npos
                                        ? Tool{"hulmaris", value}
                                        : Tool{value.substr(0, eq), value.substr(eq + 1)});
        } else
            throw std::invalid_argument("unknown option " + arg);
    }
    if (options.tools.empty()) options.tools.push_back({"hulmaris", HULMARIS_PATH});
    if (options.rounds < 1 || options.mib < 1) throw std::invalid_argument("rounds and mib >= 1");
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Options options = Parse(argc, argv);
        if (options.dir.empty())
            options.dir = fs::temp_directory_path() /
                          ("tool-fresh-bench-" + std::to_string(std::random_device()()));
        else
            options.dir /= "tool-fresh-bench";
        const quorvell::bench::ScratchFolder scratch(options.dir);
        Measure(options, options.mib, options.rounds,
                options.restoreRounds < 0 ? options.rounds : options.restoreRounds);
        if (options.memoryMib > 0) Measure(options, options.memoryMib, 1, 1);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tool_fresh_bench: %s\n", error.what());
        return 1;
    }
}
