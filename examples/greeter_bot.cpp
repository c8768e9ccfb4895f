// greeter_bot: stays connected to a TeamSpeak 3 server, greets every client that enters it with
// a private text message, and prints every event it sees, one line each.
//
//   greeter_bot HOST PORT USER PASSWORD SERVER_ID [--max-events N] [--seconds S]
//
// It stops on Ctrl+C (SIGINT) or SIGTERM, after N events, or after S seconds, whichever comes
// first, and then says how many events it saw. Exit status: 0 when it stopped as asked, 1 when
// the connection failed, 2 for a wrong command line.
#include <QuorvellTS3A.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Set by the signal handler, read by the event loop.
volatile std::sig_atomic_t gStopRequested = 0;

void RequestStop(int) { gStopRequested = 1; }

struct Settings {
    std::string host;
    std::uint16_t port = 10011;
    std::string user;
    std::string password;
    std::int64_t serverId = 1;
    std::optional<std::uint64_t> maxEvents;
    std::optional<std::chrono::seconds> runTime;
};

constexpr const char* kUsage =
    "usage: greeter_bot HOST PORT USER PASSWORD SERVER_ID [--max-events N] [--seconds S]\n";

// The command line, or nothing when it is wrong.
std::optional<Settings> ReadCommandLine(int argc, char** argv) {
    // Five words, then options with one value each.
    if (argc < 6 || (argc - 6) % 2 != 0) return std::nullopt;
    try {
        Settings settings;
        settings.host = argv[1];
        const int port = std::stoi(argv[2]);
        if (port < 1 || port > 65535) return std::nullopt;
        settings.port = static_cast<std::uint16_t>(port);
        settings.user = argv[3];
        settings.password = argv[4];
        settings.serverId = std::stoll(argv[5]);
        for (int i = 6; i + 1 < argc; i += 2) {
            const std::string option = argv[i];
            const std::string value = argv[i + 1];
            if (option == "--max-events")
                settings.maxEvents = std::stoull(value);
            else if (option == "--seconds")
                settings.runTime = std::chrono::seconds(std::stoll(value));
            else
                return std::nullopt;
        }
        return settings;
    } catch (const std::logic_error&) {  // not a number, or out of range
        return std::nullopt;
    }
}

// One readable line for an event: the common ones in words, any other as its name and fields.
std::string Describe(const quorvell::TEvent& event) {
    if (quorvell::TClientEnterViewEvent entered; quorvell::ReadEvent(event, entered))
        return "entered: " + entered.client_nickname + " (client " +
               std::to_string(entered.clid) + (entered.client_type ? ", a query client)" : ")");
    if (quorvell::TClientLeftViewEvent left; quorvell::ReadEvent(event, left))
        return "left: client " + std::to_string(left.clid) +
               (left.reasonmsg.empty() ? "" : " (" + left.reasonmsg + ")");
    if (quorvell::TTextMessageEvent message; quorvell::ReadEvent(event, message)) {
        const std::string to = message.targetmode == 1 ? "client " + std::to_string(message.target)
                               : message.targetmode == 2 ? "the channel"
                                                         : "the server";
        return "message from " + message.invokername + " to " + to + ": " + message.msg;
    }
    std::string line = event.name + ":";
    for (const quorvell::TEventPair& field : event.fields) line += " " + field.key + "=" + field.value;
    return line;
}

// Sends the greeting. A client may have left again before it arrives: that is no reason to stop.
void Greet(quorvell::TQuorvellTS3& client, const quorvell::TClientEnterViewEvent& entered) {
    try {
        client.SendTextMessage(1, entered.clid, "Welcome, " + entered.client_nickname + "!");
        std::cout << "greeted: " << entered.client_nickname << " (client " << entered.clid
                  << ")" << std::endl;
    } catch (const quorvell::TTS3Error& error) {
        std::cerr << "could not greet client " << entered.clid << ": " << error.Error.msg
                  << " (error " << error.Error.id << ")" << std::endl;
    }
}

int Run(const Settings& settings) {
    quorvell::TQuorvellTS3 client(settings.host, settings.port, /*WriteLog=*/false);
    client.Login(settings.user, settings.password);
    client.Use(settings.serverId, /*virtual_=*/false);
    client.ServerNotifyRegister("server");       // clients entering, leaving, moving; edits
    client.ServerNotifyRegister("textprivate");  // private messages to the bot (and its own)
    std::cout << "connected to server " << settings.serverId << " on " << settings.host << ":"
              << settings.port << ", waiting for events" << std::endl;

    const Clock::time_point start = Clock::now();
    std::uint64_t seen = 0;
    while (!gStopRequested && seen < settings.maxEvents.value_or(UINT64_MAX)) {
        // Short waits, so that a signal or the end of the run time is noticed soon.
        auto wait = std::chrono::milliseconds(250);
        if (settings.runTime) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                start + *settings.runTime - Clock::now());
            if (left.count() <= 0) break;
            wait = std::min(wait, left);
        }
        quorvell::TEvent event;
        if (!client.WaitForEvent(event, static_cast<std::int32_t>(wait.count()))) continue;
        ++seen;
        std::cout << Describe(event) << std::endl;
        // A query client (another bot, a monitor) gets no greeting.
        if (quorvell::TClientEnterViewEvent entered;
            quorvell::ReadEvent(event, entered) && !entered.client_type)
            Greet(client, entered);
    }
    std::cout << "stopped after " << seen << " events";
    if (client.DroppedEvents() > 0) std::cout << " (" << client.DroppedEvents() << " dropped)";
    std::cout << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Settings> settings = ReadCommandLine(argc, argv);
    if (!settings) {
        std::cerr << kUsage;
        return 2;
    }
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    try {
        return Run(*settings);
    } catch (const quorvell::TTS3Error& error) {  // the server refused: its message, in a line
        std::cerr << "greeter_bot: " << error.Error.command << ": " << error.Error.msg
                  << " (error " << error.Error.id << ")" << std::endl;
        return 1;
    } catch (const std::exception& error) {  // no connection, or it was lost

        std::cerr << "greeter_bot: " << error.what() << std::endl;
        return 1;
    }
}
