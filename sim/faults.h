#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Faults a test can inject, each tied to a command word and, optionally, to one occurrence of
// it. Occurrences are counted across all connections of the process.
namespace quorvell::sim {

enum class FaultKind {
    kStall,
    kCloseMidReply,
    kCloseAfter,
    kFail,
    kFailText,
    kEndlessReply,
    kEventBeforeData,   // an event line before the reply
    kEventBeforeError,  // an event line between the reply's data line and its error line
    kEventMidReply,     // the reply in three writes, each ending inside a line, with an event
                        // line between the data line and the error line
};

struct FaultRule {
    FaultKind kind = FaultKind::kFail;
    std::string command;
    int occurrence = 0;        // 1-based; 0: every occurrence
    std::int64_t errorId = 0;  // kFail and kFailText
    std::string errorLine;     // kFailText: the whole error line, without its line end
};

// "CMD" or "CMD#N"; for kFail "CMD=ID" or "CMD#N=ID"; for kFailText "CMD[#N]=ID:FIELDS", where
// FIELDS is the rest of the error line as it goes on the wire and "\xHH" in it stands for the
// raw byte HH. Throws std::invalid_argument.
FaultRule ParseFaultRule(FaultKind kind, std::string_view text);

// What to do with one command received.
struct FaultAction {
    bool stall = false;
    bool closeMidReply = false;
    bool closeAfter = false;
    bool endlessReply = false;
    bool eventBeforeData = false;
    bool eventBeforeError = false;
    bool eventMidReply = false;
    std::optional<std::int64_t> failWith;
    std::optional<std::string> errorLine;  // sent as it stands, before failWith
};

// Faults of the transfer port, each for every transfer or, with "#N", for the Nth transfer that
// came with a valid key (counted across all, downloads and uploads alike).
enum class TransferFaultKind {
    kCloseMidFile,  // half the bytes sent or taken, then the connection ends
    kExtraBytes,    // a download sends one byte more than the file holds
    kMissingBytes,  // a download leaves out the last byte and ends as if done
    kStall,         // half the bytes sent or taken, then nothing, the connection kept open
};

struct TransferFaultRule {
    TransferFaultKind kind = TransferFaultKind::kCloseMidFile;
    int occurrence = 0;  // 1-based; 0: every transfer
};

// "close-mid-file", "extra-bytes", "missing-bytes" or "stall", each optionally with "#N".
// Throws std::invalid_argument.
TransferFaultRule ParseTransferFault(std::string_view text);

class Faults {
public:
    explicit Faults(std::vector<FaultRule> rules) : FRules(std::move(rules)) {}

    // Counts this occurrence of `command` and gives the faults that apply to it.
    FaultAction Next(std::string_view command);

private:
    std::vector<FaultRule> FRules;
    std::mutex FMutex;
    std::map<std::string, int, std::less<>> FSeen;
};

}  // namespace quorvell::sim
