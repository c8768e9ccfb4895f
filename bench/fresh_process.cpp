/*
 * Runs benchmark commands as child processes and measures each with the rusage that wait4 returns,
 * then gives the benches their shared helpers. RunFresh forks, points the child's standard streams
 * at files or /dev/null and execs it, then reaps it and turns the timings and counters into a
 * Sample. ThenSync wraps one run together with a `sync FILE` child. Alternate rotates the order of
 * the contenders from round to round. Table gathers Samples per row in the order rows first
 * arrive, and Print reduces each row with Median. The remaining helpers print the load, split
 * option pairs and own a scratch folder.
 */
#include "fresh_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace quorvell::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Whole seconds plus microseconds, e.g. {2, 500000} gives 2.5.
double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

Sample RunFresh(const std::vector<std::string>& argv, const fs::path& in, const fs::path& out,
                Errors errors) {
    // The argument vector is built before the fork, so the child only has to exec. execvp wants
    // char* const[], hence the const_cast, and the trailing nullptr ends the list.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Taken before fork, so the wall time includes forking and exec.
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int input = open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
        const int output =
            open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit skips the atexit handlers and stdio buffers copied from the parent; the parent
        // sees the non-zero code and throws.
        if (input < 0 || output < 0) _exit(126);
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        if (errors == Errors::kDiscarded) {
            const int null = open("/dev/null", O_WRONLY);
            if (null < 0) _exit(126);
            dup2(null, STDERR_FILENO);
        }
        // execvp returns only on failure, which ends the child with 127.
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid < 0) throw std::runtime_error("fork failed");
    int status = 0;
    rusage usage{};
    // wait4 both reaps this one child and fills `usage` with its resources alone.
    if (wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait4 failed");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A death by signal also throws; the message shows the raw wait status, not the exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed with status " + std::to_string(status));
    // On Linux ru_maxrss is in KiB, so 204800 becomes 200.0 MiB; ru_nvcsw counts voluntary
    // switches and ru_nivcsw involuntary ones.
    return {seconds, Seconds(usage.ru_utime) + Seconds(usage.ru_stime),
            static_cast<double>(usage.ru_maxrss) / 1024.0, static_cast<double>(usage.ru_nvcsw),
            static_cast<double>(usage.ru_nivcsw)};
}

void Sync() { RunFresh({"sync"}); }

// The clock starts before `run`, so `seconds` is replaced by the total covering both children
// rather than being summed.
Sample ThenSync(const fs::path& file, const std::function<Sample()>& run) {
    const auto start = Clock::now();
    Sample sample = run();
    const Sample sync = RunFresh({"sync", file.string()});
    sample.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sample.cpuSeconds += sync.cpuSeconds;
    sample.peakMib = std::max(sample.peakMib, sync.peakMib);
    sample.waits += sync.waits;
    sample.preempted += sync.preempted;
    return sample;
}

// With contenders A, B, C, round 0 runs A B C and round 1 runs C A B. `contenders` must not be
// empty, since back() is called.
void Alternate(int rounds, const std::vector<std::function<void()>>& contenders) {
    for (int round = 0; round < rounds; ++round) {
        const bool lastFirst = round % 2 == 1;
        if (lastFirst) contenders.back()();
        for (std::size_t i = 0; i + 1 < contenders.size(); ++i) contenders[i]();
        if (!lastFirst) contenders.back()();
    }
}

// The vector is taken by value so that sorting leaves the caller's copy alone; an even count gives
// the upper middle, {1,2,3,4} giving 3. It must not be empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Table::Add(const std::string& row, const Sample& sample) {
    // Only a row's first sample records its position; later samples for it are appended to the
    // same row.
    if (!FSamples.contains(row)) FOrder.push_back(row);
    FSamples[row].push_back(sample);
}

namespace {

std::vector<double> Column(const std::vector<Sample>& samples, double Sample::*field) {
    std::vector<double> values;
    for (const Sample& sample : samples) values.push_back(sample.*field);
    return values;
}

}  // namespace

// at() throws std::out_of_range for a row that was never added.
double Table::MedianSeconds(const std::string& row) const {
    return Median(Column(FSamples.at(row), &Sample::seconds));
}

void Table::Print(const std::string& title) const {
    // An empty string padded to rowWidth keeps the headings over the columns of the rows.
    std::printf("\n%s\n%-*s %9s %9s %9s", title.c_str(), FLayout.rowWidth, "", "median_s", "min_s",
                "max_s");
    if (FLayout.rateName) std::printf(" %12s", FLayout.rateName);
    std::printf(" %9s %13s", "cpu_s", "peak_rss_MiB");
    if (FLayout.switches) std::printf(" %7s %10s", "waits", "preempted");
    std::printf("\n");
    for (const auto& row : FOrder) {
        const auto& samples = FSamples.at(row);
        const auto seconds = Column(samples, &Sample::seconds);
        const auto peak = Column(samples, &Sample::peakMib);
        std::printf("%-*s %9.3f %9.3f %9.3f", FLayout.rowWidth, row.c_str(), Median(seconds),
                    *std::min_element(seconds.begin(), seconds.end()),
                    *std::max_element(seconds.begin(), seconds.end()));
        // For example, rateCount 1000 with a median of 0.5 s prints 2000.
        if (FLayout.rateName) std::printf(" %12.0f", FLayout.rateCount / Median(seconds));
        // Peak memory is the largest of the samples, not their median.
        std::printf(" %9.3f %13.1f", Median(Column(samples, &Sample::cpuSeconds)),
                    *std::max_element(peak.begin(), peak.end()));
        if (FLayout.switches)
            std::printf(" %7.0f %10.0f", Median(Column(samples, &Sample::waits)),
                        Median(Column(samples, &Sample::preempted)));
        std::printf("\n");
    }
    std::fflush(stdout);
}

void PrintLoad(const char* when) {
    double load[3] = {0, 0, 0};
    // Prints only when all three averages were obtained.
    if (getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

std::vector<std::pair<std::string, std::string>> OptionPairs(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // argv[0] is skipped and words are taken two at a time; "prog --rounds 5 --mib" throws for
    // "--mib". Neither word is checked.
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc)
            throw std::invalid_argument("missing value after " + std::string(argv[i]));
        pairs.emplace_back(argv[i], argv[i + 1]);
    }
    return pairs;
}

ScratchFolder::ScratchFolder(fs::path path) : FPath(std::move(path)) {
    // An existing folder is not an error; failure throws filesystem_error.
    fs::create_directories(FPath);
}

ScratchFolder::~ScratchFolder() {
    // The error_code overload keeps the destructor from throwing.
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
}

}  // namespace quorvell::bench
