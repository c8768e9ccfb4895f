#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QuorvellTS3A.h"
#include "sim_process.h"

// The simulator as a file server, for the tests of its files and of the library's transfers.
namespace quorvell::testing {

// How long the simulator keeps a key that no transfer connection has used yet.
enum class KeyTimeout {
    kMinute,            // so that a loaded machine fails no test that is not about the time-out
    kSimulatorDefault,  // its own 2 s
};

// A simulator serving the world file `world` with `args` (a --ft-key-timeout in them stands
// instead of `keyTimeout`), whose transfer port is known, and clients logged in on its server 1
// as "serveradmin" with the password "quorvell-demo". Its files are removed with it.
class FilesSim {
public:
    explicit FilesSim(const std::string& world, std::vector<std::string> args = {},
                      SimFronts fronts = SimFronts::kPlain,
                      KeyTimeout keyTimeout = KeyTimeout::kMinute);
    ~FilesSim();
    FilesSim(const FilesSim&) = delete;
    FilesSim& operator=(const FilesSim&) = delete;

    std::unique_ptr<TQuorvellTS3> Client() const;
    const SimProcess& Sim() const { return *FSim; }
    std::uint16_t TransferPort() const { return FTransferPort; }

private:
    std::filesystem::path FWorld, FPortFile;
    std::unique_ptr<SimProcess> FSim;
    std::uint16_t FTransferPort = 0;
};

// The bytes the simulator generates for a file of `size` bytes ("@SIZE" in a world), from `from`
// to its end.
std::string Generated(std::uint64_t size, std::uint64_t from = 0);

// Bytes of every value from 0 to 255, the line ends and escapes of the protocol among them.
std::string Mixed(std::size_t size);

}  // namespace quorvell::testing
