#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "QuorvellTS3A.h"
#include "sim_process.h"

// The example bot (examples/greeter_bot.cpp) as a user runs it, against the simulator.
namespace quorvell::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr auto kGiveUp = std::chrono::seconds(30);  // a run that takes longer has failed
constexpr const char* kPassword = "quorvell-demo";  // the built-in world's query login

constexpr std::string_view kPasswordVariable = "QUORVELL_PASSWORD=";

// The environment entry that gives the bot its password.
std::vector<std::string> PasswordEnv(const std::string& password) {
    return {std::string(kPasswordVariable) + password};
}

// The greeter bot as a child process, its stdout and stderr on one pipe. Its environment is
// this process's, without QUORVELL_PASSWORD, with `env` ("NAME=value") added.
class Bot {
public:
    explicit Bot(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
        std::vector<char*> argv{const_cast<char*>(QUORVELL_GREETER_BOT_PATH)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (char** entry = environ; *entry; ++entry)
            if (!std::string_view(*entry).starts_with(kPasswordVariable)) envp.push_back(*entry);
        for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        FPid = ::fork();
        if (FPid == 0) {
            ::dup2(pipeEnds[1], STDOUT_FILENO);
            ::dup2(pipeEnds[1], STDERR_FILENO);
            ::close(pipeEnds[0]);
            ::execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        ::close(pipeEnds[1]);
        FOut = pipeEnds[0];
    }
    ~Bot() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        if (FOut >= 0) ::close(FOut);
    }
    Bot(const Bot&) = delete;
    Bot& operator=(const Bot&) = delete;

    // Reads until the output holds `text`; false when the bot ended or kGiveUp passed first.
    bool WaitForOutput(const std::string& text) {
        const Clock::time_point deadline = Clock::now() + kGiveUp;
        while (FOutput.find(text) == std::string::npos)
            if (!ReadSome(deadline)) return false;
        return true;
    }

    void Signal(int signal) { ::kill(FPid, signal); }

    // Reads to the end of the output and reaps the bot: its exit status (128 + the signal's
    // number when a signal ended it), or nothing when it still runs after kGiveUp.
    std::optional<int> Wait() {
        const Clock::time_point deadline = Clock::now() + kGiveUp;
        while (ReadSome(deadline)) {
        }
        if (Clock::now() >= deadline) return std::nullopt;
        int status = 0;
        while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
        FPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string& Output() const { return FOutput; }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(FOutput);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    // False at the end of the output or at the deadline.
    bool ReadSome(Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd polled{FOut, POLLIN, 0};
        const int ready = ::poll(&polled, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) return true;
        if (ready <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::read(FOut, chunk, sizeof chunk);
        if (n <= 0) return false;
        FOutput.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    pid_t FPid = -1;
    int FOut = -1;
    std::string FOutput;
};

// A world whose script lets clients come and go once a connection has registered: Zoë (client
// 1, the test's own connection, so the simulator can deliver her greeting), a query client that
// gets no greeting, and a client who is gone again before the greeting, then a private message to
// the bot (client 2).
constexpr std::string_view kWorld =
    "login serveradmin pw\n"
    "server virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online "
    "virtualserver_name=Empfang\n"
    "event 100 notifycliententerview cfid=0 ctid=1 reasonid=0 clid=1 "
    "client_nickname=Zoë\\sWeiß client_type=0\n"
    "event 200 notifycliententerview cfid=0 ctid=1 reasonid=0 clid=7 client_nickname=Monitor "
    "client_type=1\n"
    "event 300 notifycliententerview cfid=0 ctid=1 reasonid=0 clid=99 "
    "client_nickname=Kurz\\sda client_type=0\n"
    "event 400 notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=bis\\sbald clid=99\n"
    "event 500 notifytextmessage targetmode=1 msg=Danke\\s🎧 target=2 invokerid=1 "
    "invokername=Zoë\\sWeiß invokeruid=zoe\n";

class ExampleBot : public ::testing::Test {
protected:
    ExampleBot() {
        FDir = fs::temp_directory_path() / ("example-bot-test-" + std::to_string(std::random_device()()));
        fs::create_directories(FDir);
        std::ofstream(FDir / "world.txt", std::ios::binary) << kWorld;
    }
    ~ExampleBot() override {
        std::error_code ignored;
        fs::remove_all(FDir, ignored);
    }

    std::vector<std::string> BotArgs(const SimProcess& sim) {
        return {"127.0.0.1", std::to_string(sim.Port()), "serveradmin", "1"};
    }

    fs::path FDir;
};

TEST_F(ExampleBot, GreetsEveryClientThatEntersAndPrintsEveryEvent) {
    SimProcess sim({"--world", (FDir / "world.txt").string()});
    // Zoë's connection comes first, so it is client 1.
    TQuorvellTS3 zoe("127.0.0.1", sim.Port(), false);
    zoe.Login("serveradmin", "pw");
    zoe.Use(1, false);
    TWhoAmIResponse me;
    zoe.WhoAmI(me);
    ASSERT_EQ(me.client_id, 1) << "the world's first client must be this connection";
    zoe.ServerNotifyRegister("textprivate");

    std::vector<std::string> args = BotArgs(sim);
    args.insert(args.end(), {"--max-events", "6"});
    Bot bot(args, PasswordEnv("pw"));
    ASSERT_EQ(bot.Wait(), 0) << bot.Output();

    // The greeting reached Zoë's connection, once, and no one else was greeted.
    std::vector<std::string> greetings;
    for (TEvent event; zoe.WaitForEvent(event, 1000);) {
        TTextMessageEvent message;
        if (ReadEvent(event, message) && message.invokername == "serveradmin")
            greetings.push_back(std::to_string(message.target) + ": " + message.msg);
    }
    EXPECT_THAT(greetings, ElementsAre("1: Welcome, Zoë Weiß!"));

    // The bot's own greeting comes back to it as an event too, when exactly depends on the load;
    // everything else comes in the script's order.
    std::vector<std::string> lines = bot.Lines();
    const std::string echo = "message from serveradmin to client 1: Welcome, Zoë Weiß!";
    EXPECT_EQ(std::erase(lines, echo), 1u) << bot.Output();
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.front(), StartsWith("connected to server 1 on 127.0.0.1:"));
    lines.erase(lines.begin());
    EXPECT_THAT(lines, ElementsAre("entered: Zoë Weiß (client 1)", "greeted: Zoë Weiß (client 1)",
                                   "entered: Monitor (client 7, a query client)",
                                   "entered: Kurz da (client 99)",
                                   "could not greet client 99: invalid clientID (error 512)",
                                   "left: client 99 (bis bald)",
                                   "message from Zoë Weiß to client 2: Danke 🎧",
                                   "stopped after 6 events"));
}

// However it is told to stop, it stops at once and cleanly: the summary line, exit status 0.
TEST_F(ExampleBot, StopsOnASignalOrAtTheEndOfItsRunTime) {
    struct Case {
        const char* name;
        int signal;  // 0: none, the run time ends it
    };
    const Case cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"--seconds 1", 0}};
    SimProcess sim;  // the built-in world: no events come
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = BotArgs(sim);
        if (c.signal == 0) args.insert(args.end(), {"--seconds", "1"});
        Bot bot(args, PasswordEnv(kPassword));
        ASSERT_TRUE(bot.WaitForOutput("waiting for events\n")) << bot.Output();
        if (c.signal != 0) bot.Signal(c.signal);
        EXPECT_EQ(bot.Wait(), 0) << bot.Output();
        ASSERT_FALSE(bot.Lines().empty());
        EXPECT_EQ(bot.Lines().back(), "stopped after 0 events");
    }
}

// The password comes from the file named, else from the environment; the file's first line
// counts, without its line end, and it wins over the environment.
TEST_F(ExampleBot, TakesThePasswordFromAFileOrTheEnvironment) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // the password file's content, when one is named
        std::vector<std::string> env;
    };
    const std::string password = kPassword;
    const Case cases[] = {
        {"the environment", std::nullopt, PasswordEnv(password)},
        {"a file's line ending in LF", password + "\n", {}},
        {"a file's line ending in CR LF", password + "\r\n", {}},
        {"a file without a line end", password, {}},
        {"the first of a file's lines", password + "\r\nzweite Zeile\n", {}},
        {"a file beside a wrong environment", password + "\n", PasswordEnv("falsch")},
    };
    SimProcess sim;  // the built-in world
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = BotArgs(sim);
        if (c.file) {
            std::ofstream(FDir / "password", std::ios::binary | std::ios::trunc) << *c.file;
            args.insert(args.end(), {"--password-file", (FDir / "password").string()});
        }
        args.insert(args.end(), {"--max-events", "0"});
        Bot bot(args, c.env);
        EXPECT_EQ(bot.Wait(), 0) << bot.Output();
        EXPECT_THAT(bot.Output(), StartsWith("connected to server 1 on 127.0.0.1:"));
    }
}

TEST_F(ExampleBot, AWrongCommandLineOrLoginEndsItWithAMessage) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int exitCode;
        const char* output;
    };
    SimProcess sim;
    const std::string port = std::to_string(sim.Port());
    const std::vector<std::string> env = PasswordEnv(kPassword);
    const std::string missingFile = (FDir / "fehlt").string();
    const std::string emptyLineFile = (FDir / "leer").string();
    std::ofstream(emptyLineFile, std::ios::binary) << "\r\n" << kPassword << "\n";
    const char* noPassword = "greeter_bot: no query password: set QUORVELL_PASSWORD or give "
                             "--password-file FILE";
    const Case cases[] = {
        {"too few words", {"127.0.0.1", port, "serveradmin"}, env, 2, "usage: greeter_bot HOST"},
        {"a port that is no number", {"127.0.0.1", "zehn", "serveradmin", "1"}, env, 2,
         "usage: greeter_bot HOST"},
        {"an option without its value", {"127.0.0.1", port, "serveradmin", "1", "--max-events"},
         env, 2, "usage: greeter_bot HOST"},
        {"an unknown option", {"127.0.0.1", port, "serveradmin", "1", "--fast", "1"}, env, 2,
         "usage: greeter_bot HOST"},
        {"the password among the words", {"127.0.0.1", port, "serveradmin", kPassword, "1"}, env,
         2, "usage: greeter_bot HOST"},
        {"no password", {"127.0.0.1", port, "serveradmin", "1"}, {}, 2, noPassword},
        {"an empty QUORVELL_PASSWORD", {"127.0.0.1", port, "serveradmin", "1"},
         PasswordEnv(""), 2, noPassword},
        {"a password file that is not there",
         {"127.0.0.1", port, "serveradmin", "1", "--password-file", missingFile}, env, 2,
         "greeter_bot: cannot read the password file "},
        {"a password file whose first line is empty",
         {"127.0.0.1", port, "serveradmin", "1", "--password-file", emptyLineFile}, env, 2,
         "greeter_bot: the first line of the password file "},
        {"a wrong password", {"127.0.0.1", port, "serveradmin", "1"}, PasswordEnv("falsch"), 1,
         "greeter_bot: login: invalid loginname or password (error 520)\n"},
        {"a server that does not exist", {"127.0.0.1", port, "serveradmin", "42"}, env, 1,
         "greeter_bot: use: invalid serverID (error 1024)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bot bot(c.args, c.env);
        EXPECT_EQ(bot.Wait(), c.exitCode) << bot.Output();
        EXPECT_THAT(bot.Output(), StartsWith(c.output));
        EXPECT_THAT(bot.Output(), ::testing::Not(HasSubstr("connected to server")));
    }
}

}  // namespace
}  // namespace quorvell::testing
