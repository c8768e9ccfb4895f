/*
 * Runs the simulator as a file server. FilesSim writes the world text to a temporary file, starts
 * a SimProcess pointed at that file and at a port file, then reads from the port file the transfer
 * port the simulator wrote. On destruction it stops the process before removing both files. Client
 * opens connections already logged in on server 1, and Generated and Mixed produce the bytes the
 * tests compare against.
 */
#include "files_sim.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "files.h"

namespace quorvell::testing {

namespace {

std::filesystem::path TempPath(const std::string& name) {
    // The process id and an atomic counter keep names unique across processes and across instances
    // within one process.
    static std::atomic<int> counter{0};
    return std::filesystem::temp_directory_path() /
           ("quorvell-files-sim-" + std::to_string(getpid()) + "-" + std::to_string(++counter) +
            "-" + name);
}

}  // namespace

FilesSim::FilesSim(const std::string& world, std::vector<std::string> args, SimFronts fronts,
                   KeyTimeout keyTimeout)
    : FWorld(TempPath("world.txt")), FPortFile(TempPath("ft-port")) {
    // The temporary stream is flushed and closed at the end of this statement, before the
    // simulator starts.
    std::ofstream(FWorld, std::ios::binary) << world;
    // Checked before the defaults are inserted, so only the caller's own flag can suppress the
    // one-minute default.
    const bool keyTimeoutGiven =
        std::find(args.begin(), args.end(), "--ft-key-timeout") != args.end();
    args.insert(args.begin(), {"--world", FWorld.string(), "--ft-port-file", FPortFile.string()});
    if (keyTimeout == KeyTimeout::kMinute && !keyTimeoutGiven)
        args.insert(args.begin(), {"--ft-key-timeout", "60000"});
    try {
        FSim = std::make_unique<SimProcess>(args, fronts);
    } catch (...) {
        std::filesystem::remove(FWorld);
        throw;
    }
    // If the file holds no number, FTransferPort stays 0.
    std::ifstream(FPortFile) >> FTransferPort;
}

FilesSim::~FilesSim() {
    // Stops the process first, so its files are removed only after it is gone.
    FSim.reset();
    std::filesystem::remove(FWorld);
    std::filesystem::remove(FPortFile);
}

std::unique_ptr<TQuorvellTS3> FilesSim::Client() const {
    auto client = std::make_unique<TQuorvellTS3>("127.0.0.1", FSim->Port(), false);
    client->Login("serveradmin", "quorvell-demo");
    client->Use(1, false);
    return client;
}

std::string Generated(std::uint64_t size, std::uint64_t from) {
    // Requires from <= size; otherwise the unsigned subtraction wraps around.
    std::string bytes(size - from, '\0');
    sim::GeneratedFileBytes(size, from, bytes.data(), bytes.size());
    return bytes;
}

std::string Mixed(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7919 + i / 256) & 0xff);
    return bytes;
}

}  // namespace quorvell::testing
