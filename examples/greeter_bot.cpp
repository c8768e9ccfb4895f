// greeter_bot: stays connected to a TeamSpeak 3 server, greets every client that enters it with
// a private text message, and prints every event it sees, one line each.
//
//   greeter_bot HOST PORT USER SERVER_ID [--password-file FILE] [--max-events N] [--seconds S]
//
// The query password comes from the first line of FILE, or else from the environment variable
// QUORVELL_PASSWORD; never from the command line, which every local user can read in the process
// list. It stops on Ctrl+C (SIGINT) or SIGTERM, after N events, or after S seconds, whichever
// comes first, and then says how many events it saw. Exit status: 0 when it stopped as asked, 1
// when the connection failed, 2 for a wrong command line or no password.
#include <QuorvellTS3A.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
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
    std::int64_t serverId = 1;
    std::optional<std::string> passwordFile;
    std::optional<std::uint64_t> maxEvents;
    std::optional<std::chrono::seconds> runTime;
};

constexpr const char* kUsage =
    "usage: greeter_bot HOST PORT USER SERVER_ID [--password-file FILE] [--max-events N] "
    "[--seconds S]\n"
    "The query password is read from the first line of FILE, or else from the environment "
    "variable QUORVELL_PASSWORD.\n";

// The command line, or nothing when it is wrong.
std::optional<Settings> ReadCommandLine(int argc, char** argv) {
    // Four words, then options with one value each.
    if (argc < 5 || (argc - 5) % 2 != 0) return std::nullopt;
    try {
        Settings settings;
        settings.host = argv[1];
        const int port = std::stoi(argv[2]);
        if (port < 1 || port > 65535) return std::nullopt;
        settings.port = static_cast<std::uint16_t>(port);
        settings.user = argv[3];
        std::size_t end = 0;
        settings.serverId = std::stoll(argv[4], &end);
        if (argv[4][end] != '\0') return std::nullopt;
        for (int i = 5; i + 1 < argc; i += 2) {
            const std::string option = argv[i];
            const std::string value = argv[i + 1];
            if (option == "--password-file")
                settings.passwordFile = value;
            else if (option == "--max-events")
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

// The query password: the first line of the file named, its line end (LF, CRLF) cut off, else
// QUORVELL_PASSWORD. Nothing, after saying why on stderr, when neither gives one.
std::optional<std::string> ReadPassword(const Settings& settings) {
    if (settings.passwordFile) {
        std::ifstream file(*settings.passwordFile, std::ios::binary);
        std::string line;
        if (!file || (!std::getline(file, line) && !file.eof())) {
            std::cerr << "greeter_bot: cannot read the password file " << *settings.passwordFile
                      << "\n";
            return std::nullopt;
        }
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty()) {
            std::cerr << "greeter_bot: the first line of the password file "
                      << *settings.passwordFile << " is empty\n";
            return std::nullopt;
        }
        return line;
    }
    if (const char* password = std::getenv("QUORVELL_PASSWORD"); password && *password)
        return std::string(password);
    std::cerr << "greeter_bot: no query password: set QUORVELL_PASSWORD or give --password-file "
                 "FILE (the command line would show it to every local user)\n";
    return std::nullopt;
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
    for (const quorvell::TEventPair& field : event.Pairs()) line += " " + field.key + "=" + field.value;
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

int Run(const Settings& settings, const std::string& password) {
    quorvell::TQuorvellTS3 client(settings.host, settings.port, /*WriteLog=*/false);
    client.Login(settings.user, password);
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
    const std::optional<std::string> password = ReadPassword(*settings);
    if (!password) return 2;
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    try {
        return Run(*settings, *password);
    } catch (const quorvell::TTS3Error& error) {  // the server refused: its message, in a line
        std::cerr << "greeter_bot: " << error.Error.command << ": " << error.Error.msg
                  << " (error " << error.Error.id << ")" << std::endl;
        return 1;
    } catch (const std::exception& error) {  // no connection, or it was lost
        std::cerr << "greeter_bot: " << error.what() << std::endl;
        return 1;
    }
}
