// The backup of one server whose snapshot is 100 MB, beside fetching the same reply with a plain
// socket read into a file. The simulator runs as a child process, so the peak memory reported
// is this process's alone.
#include <benchmark/benchmark.h>

#include <asio.hpp>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <sys/resource.h>

#include "backup_run.h"
#include "console.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;
using quorvell::testing::SimProcess;

constexpr std::size_t kSnapshotBytes = 100u * 1024 * 1024;
constexpr std::chrono::year_month_day kDay{std::chrono::year{2026}, std::chrono::January,
                                           std::chrono::day{2}};

// One channel section of a snapshot: mostly ASCII, a few escapes and non-ASCII letters.
constexpr std::string_view kSection =
    "|channel_id=12 channel_pid=3 channel_order=11 channel_name=Zwölf\\sBoxkämpfer\\s🎧 "
    "channel_topic=Default\\sChannel\\/Lobby channel_codec=4 channel_maxclients=-1";

class QuietConsole : public hulmaris::Console {
protected:
    void Put(std::string_view) override {}
};

long PeakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// A folder with a world of one online server holding a 100 MB snapshot, and the simulator.
struct Setup {
    fs::path dir = fs::temp_directory_path() / ("hulmaris-bench-" + std::to_string(std::random_device()()));
    std::unique_ptr<SimProcess> sim;
    Setup() {
        fs::create_directories(dir);
        std::ofstream world(dir / "world.txt", std::ios::binary);
        world << "login serveradmin pw\n"
              << "server virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online\n"
              << "snapshot 1 hash=bench|virtualserver_name=Bench";
        for (std::size_t n = 0; n < kSnapshotBytes; n += kSection.size()) world << kSection;
        world << '\n';
        world.close();
        sim = std::make_unique<SimProcess>(std::vector<std::string>{"--world", (dir / "world.txt").string()});
        std::ofstream(dir / "hulmaris.ini") << "[Settings]\nHost=127.0.0.1\nPort=" << sim->Port()
                                            << "\nUser=serveradmin\nPass=pw\n";
    }
    ~Setup() {
        sim.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

void BM_BackupOneServer(benchmark::State& state) {
    Setup setup;
    QuietConsole console;
    const auto config = hulmaris::ToolConfig::Load(setup.dir / "hulmaris.ini", setup.dir);
    for (auto _ : state) {
        if (hulmaris::RunBackup(config, kDay, console) != 0) state.SkipWithError("backup failed");
    }
    state.counters["file_MB"] =
        static_cast<double>(fs::file_size(setup.dir / "2026-01-02" / "9987.txt")) / (1 << 20);
    state.counters["peak_rss_MB"] = static_cast<double>(PeakRssMb());
}
BENCHMARK(BM_BackupOneServer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same exchange by hand: read the reply into one buffer and write its data line to a file.
void BM_PlainFetchIntoFile(benchmark::State& state) {
    Setup setup;
    for (auto _ : state) {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), setup.sim->Port()});
        asio::write(socket, asio::buffer(std::string_view(
                                "login client_login_name=serveradmin client_login_password=pw\n\r"
                                "use sid=1\n\rserversnapshotcreate\n\r")));
        std::string received;
        std::size_t errorLines = 0;
        char chunk[1 << 16];
        // greeting, then login and use (an error line each), then the snapshot and its error line
        while (errorLines < 3) {
            const std::size_t before = received.size();
            received.append(chunk, socket.read_some(asio::buffer(chunk)));
            for (std::size_t at = before > 6 ? before - 6 : 0;
                 (at = received.find("\n\rerror", at)) != std::string::npos; ++at)
                ++errorLines;
        }
        const std::size_t start = received.rfind("error id=0 msg=ok\n\r", received.size() - 30);
        const std::size_t end = received.rfind("\n\rerror");
        std::ofstream file(setup.dir / "plain.txt", std::ios::binary);
        file.write(received.data() + start + 19, static_cast<std::streamsize>(end - start - 19));
    }
    state.counters["peak_rss_MB"] = static_cast<double>(PeakRssMb());
}
BENCHMARK(BM_PlainFetchIntoFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
