#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sha256.h"

namespace hulmaris {

// What one pass over a snapshot file found. The snapshot is the file's bytes less a leading
// byte-order mark and one final line end (CR LF or LF).
struct SnapshotScan {
    std::uint64_t fileBytes = 0;
    bool byteOrderMark = false;
    std::size_t lineEndBytes = 0;  // 2: CR LF, 1: LF, 0: no line end at the end
    std::uint64_t begin = 0;       // the snapshot's byte range in the file
    std::uint64_t end = 0;
    // The first flaw that no snapshot has, in the words shown to the admin: a NUL byte, a line
    // break before the end, ill-formed UTF-8.
    std::optional<std::string> flaw;
    std::string head;  // the snapshot's first bytes, enough to tell its form
    bool holdsBar = false;
    std::string sha256;  // of all the file's bytes

    bool Empty() const { return begin == end; }
};

// Scans a snapshot file fed in pieces of any size (a UTF-8 sequence or a CR LF split between
// two pieces is judged whole).
class SnapshotScanner {
public:
    void Feed(std::string_view bytes);
    SnapshotScan Finish();

private:
    void Flaw(std::string what, std::uint64_t at);

    SnapshotScan FScan;
    Sha256 FHash;
    std::string FFirst;  // the file's first bytes: the mark and the snapshot's head
    std::uint64_t FFirstBreak = UINT64_MAX;
    std::uint64_t FFlawAt = UINT64_MAX;
    char FLast[2] = {0, 0};  // the file's last two bytes, the older one first
    // The UTF-8 sequence in progress: continuation bytes still needed and the range the next one
    // must lie in (narrower after E0, ED, F0, F4: no overlong forms, no surrogates).
    int FNeed = 0;
    unsigned char FLow = 0x80, FHigh = 0xBF;
    std::uint64_t FSequenceStart = 0;
};

// Why restore refuses the file, or nothing: the snapshot must not be empty, must hold no NUL
// byte, no line break and only well-formed UTF-8, and must have the form of a snapshot (the
// older "hash=..." with its "|" sections, or "version=N data=..."). A file of another tool may
// lack the byte-order mark and end in LF or in no line end.
std::optional<std::string> RestoreRefusal(const SnapshotScan& scan);

// Why the file is not a snapshot file as the backup writes it, or nothing: RestoreRefusal's
// rules, and the byte-order mark and exactly one line ending in CR LF. The backup judges every
// file it writes by these rules before it puts the file in place.
std::optional<std::string> SnapshotFileFault(const SnapshotScan& scan);

}  // namespace hulmaris
