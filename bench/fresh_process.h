// What the fresh-process benches share: a child process timed from its start to its end with
// wait4's rusage, runs that alternate between the contenders, and a table of medians.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorvell::bench {

// One run of a child process.
struct Sample {
    double seconds = 0;     // wall time, from before the fork to the child reaped
    double cpuSeconds = 0;  // the child's user and system time
    double peakMib = 0;     // the child's peak resident memory
    double waits = 0;       // the times the child gave up the processor itself (it waited)
    double preempted = 0;   // the times it was taken off a processor it still wanted
};

// Where a child's standard error goes.
enum class Errors { kShown, kDiscarded };

// Runs `argv` (its first word looked up in PATH) to its end, its standard input from `in` and
// its standard output into `out` (made anew; empty: /dev/null, both); throws when it cannot be
// started or ends with anything but exit code 0.
Sample RunFresh(const std::vector<std::string>& argv, const std::filesystem::path& in = {},
                const std::filesystem::path& out = {}, Errors errors = Errors::kShown);

// Puts what every file system holds in its buffers on disk, so no run pays for the one before.
void Sync();

// The run that `run` makes, then `sync FILE`, timed together: the wall time of both, their
// processor times added, the larger of their peaks.
Sample ThenSync(const std::filesystem::path& file, const std::function<Sample()>& run);

// Calls every contender once a round; an odd round starts with the last one instead, so that
// drift favours none of them.
void Alternate(int rounds, const std::vector<std::function<void()>>& contenders);

double Median(std::vector<double> values);

// The columns of a Table beyond the wall times, processor time and peak memory that every one
// shows: a rate (`rateName`, that many `rateCount` per median second) after the wall times, and
// the median waits and preemptions at the end.
struct TableLayout {
    int rowWidth = 24;
    const char* rateName = nullptr;
    double rateCount = 0;
    bool switches = false;
};

// The samples of each row, printed as medians in the order the rows first came.
class Table {
public:
    explicit Table(TableLayout layout = {}) : FLayout(layout) {}

    void Add(const std::string& row, const Sample& sample);
    double MedianSeconds(const std::string& row) const;
    // A blank line, the title, the heading of the columns and a line a row.
    void Print(const std::string& title) const;

private:
    TableLayout FLayout;
    std::vector<std::string> FOrder;
    std::map<std::string, std::vector<Sample>> FSamples;
};

// "load average WHEN: 1 5 15": on a busy machine the figures mean little.
void PrintLoad(const char* when);

// The "--option value" pairs of a command line; throws on an option without its value.
std::vector<std::pair<std::string, std::string>> OptionPairs(int argc, char** argv);

// A folder made for the run, removed with all in it when the run ends, also by an exception.
class ScratchFolder {
public:
    explicit ScratchFolder(std::filesystem::path path);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

}  // namespace quorvell::bench
