#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "faults.h"
#include "flood.h"
#include "world.h"

// The server instance the simulator plays, and the serving of one connection. Front ends (plain
// TCP, and any other way of carrying the bytes) only move bytes through a Link; the logic here
// knows nothing of sockets.
namespace quorvell::sim {

// One connection as a front end carries it.
class Link {
public:
    virtual ~Link() = default;
    // Waits for bytes and puts at least one into `into`; 0 when the peer has gone or the link
    // was shut down.
    virtual std::size_t Read(std::span<char> into) = 0;
    // Read, waiting at most `timeout`: nothing when no byte came by then. A connection waits so
    // while it has registered for events or has a query time-out, to write events between
    // commands. A link that cannot wait with a limit reads as Read does; its connection then
    // gets events only when it sends a command.
    virtual std::optional<std::size_t> ReadFor(std::span<char> into, Clock::duration timeout) {
        static_cast<void>(timeout);
        return Read(into);
    }
    // Writes all of `bytes`, or throws (a std::exception) when the peer has gone.
    virtual void Write(std::string_view bytes) = 0;
    // Ends our side of the stream: the peer sees its end, and Read goes on working.
    virtual void EndSending() = 0;
};

// Lets the front end wake connections that wait out a delay or a slow read when it stops.
class StopSignal {
public:
    void Stop();
    bool Stopped();
    // Waits `duration` or until Stop(); false when stopped.
    bool WaitFor(Clock::duration duration);

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FStopped = false;
};

struct ServeSettings {
    std::chrono::milliseconds delay{0};    // before every reply
    bool byteByByte = false;               // every byte in a write of its own
    std::uint64_t readBytesPerSecond = 0;  // 0: read as fast as the bytes come
    FloodSettings flood;
    // A connection that sends no command for this long is closed without a word; 0: never.
    Clock::duration queryTimeout{0};
    // The transfer port: what its set-up replies say in "ip" (nothing: no "ip" key), how long a
    // key waits for its connection, and its faults.
    std::optional<std::string> fileTransferIp = std::string("0.0.0.0");
    std::chrono::milliseconds transferKeyTimeout{2000};
    std::vector<TransferFaultRule> transferFaults;
};

// How a connection reached the instance. Over plain TCP the peer logs in with "login"; an SSH
// peer has logged in as the query user by its SSH authentication, and its session starts so.
enum class Entry { kPlain, kAuthenticated };

class Instance {
public:
    Instance(World world, std::vector<FaultRule> faults, const ServeSettings& settings);

    // Greets and serves one connection until the peer leaves, a reply, a fault or a ban closes
    // it, or Stop(). `peerAddress` is what a ban holds for. Never throws; call it once per
    // connection, each on a thread of its own.
    void Serve(Link& link, const std::string& peerAddress, Entry entry = Entry::kPlain) noexcept;

    // Serves one connection to the transfer port: it sends a key that a set-up handed out, then
    // receives the file (download) or sends it (upload). A connection with a key unknown,
    // used or too old is ended at once. Never throws; each connection on a thread of its own.
    void ServeFileTransfer(Link& link) noexcept;
    // The port the set-up replies name, once the front end listens on it.
    void SetFileTransferPort(std::uint16_t port);

    // Whether `name` and `password` are the world's query login, as a front end that
    // authenticates by itself checks them.
    bool IsQueryLogin(std::string_view name, std::string_view password);

    // Wakes the connections that wait; the front end ends their blocked reads and writes.
    void Stop() { FStop.Stop(); }

    const ServeSettings& Settings() const { return FSettings; }

private:
    const ServeSettings FSettings;
    SharedWorld FWorld;
    std::vector<ScriptedEvent> FScript;  // the world's, by time
    Faults FFaults;
    BanList FBans;
    StopSignal FStop;
    std::atomic<std::int64_t> FClientIds{0};
    std::atomic<int> FTransfers{0};  // transfers begun with a valid key, for TransferFaultRule
};

}  // namespace quorvell::sim
