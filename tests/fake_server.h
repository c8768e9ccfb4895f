#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvell::testing {

// A scripted ServerQuery peer on 127.0.0.1: accepts one connection on its own thread and plays
// its script step by step. Every command line it receives is recorded, split at the protocol's
// own line end (LF then CR).
class FakeServer {
public:
    static constexpr std::string_view kGreeting =
        "TS3\n\rWelcome to the TeamSpeak 3 ServerQuery interface.\n\r";
    static constexpr std::string_view kOk = "error id=0 msg=ok\n\r";

    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // Script steps, added before the client connects.
    FakeServer& Send(std::string_view bytes);
    FakeServer& SendInPieces(std::string_view bytes, std::size_t pieceSize,
                             std::chrono::milliseconds gap = std::chrono::milliseconds(0));
    // Writes `unit` again and again until the client goes (a reply that never ends).
    FakeServer& SendEndlessly(std::string_view unit);
    FakeServer& Expect();  // waits for one command line and records it
    // The same, reading at most `perRead` bytes at a time with a pause after each read.
    FakeServer& ExpectSlowly(std::size_t perRead, std::chrono::milliseconds pause);
    FakeServer& Reply(std::string_view bytes) { return Expect().Send(bytes); }
    FakeServer& Stall(std::chrono::milliseconds duration);  // neither reads nor sends
    FakeServer& Close();  // closes the connection at this point of the script
    // Closes the connection, if it is still open, and takes the client's next connection on the
    // same port; the script goes on with it.
    FakeServer& AcceptNext();

    // A small receive buffer for the connection, so that a client's large write is held up as
    // soon as the script stops reading. Call before Port().
    FakeServer& SmallReceiveBuffer();

    // Starts the script (once) and gives the port to connect to.
    std::uint16_t Port();
    // Waits (at most a few seconds) until the script has run, then gives the lines received.
    std::vector<std::string> Received();
    // The same wait, then the bytes received after the last complete line.
    std::string Unread();

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

// A reply of one data line followed by the success line.
std::string WithOk(std::string_view dataLine);

// A host name that fails to resolve without any query leaving the machine: its first label is
// longer than the 63 bytes DNS allows, so the resolver refuses it before it asks a name server.
inline constexpr std::string_view kUnresolvableHost =
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.invalid";

}  // namespace quorvell::testing
