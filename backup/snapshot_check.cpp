#include "snapshot_check.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <system_error>

namespace hulmaris {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Enough of the snapshot to see its form: "version=3" may carry a salt before its data.
constexpr std::size_t kHeadBytes = 256;

std::string At(std::uint64_t offset) { return " (Byte-Offset " + std::to_string(offset) + ")"; }

// The bytes of `word` (read in the machine's order) below 0x0E (NUL, LF and CR among them) or
// above 0x7F, each marked by its high bit: those that need a look. None in the common case of a
// snapshot, which the byte loop may then pass over whole. The lowest mark is always a true one
// (the borrow of the comparison runs upwards only).
std::uint64_t SpecialBytes(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    return (word | ((word - kOnes * 0x0E) & ~word)) & kHighs;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsKeyChar(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }

// "version=N", then blank-separated key=value fields up to "data=" with at least one byte.
bool HasVersionForm(std::string_view head, std::uint64_t snapshotBytes) {
    constexpr std::string_view kVersion = "version=";
    if (!head.starts_with(kVersion)) return false;
    std::size_t at = kVersion.size();
    const std::size_t digits = at;
    while (at < head.size() && IsDigit(head[at])) ++at;
    if (at == digits) return false;
    while (at < head.size() && head[at] == ' ') {
        ++at;
        const std::size_t key = at;
        while (at < head.size() && IsKeyChar(head[at])) ++at;
        if (at == key || at >= head.size() || head[at] != '=') return false;
        if (head.substr(key, at - key) == "data") return at + 1 < snapshotBytes;
        while (at < head.size() && head[at] != ' ' && head[at] != '|') ++at;
    }
    return false;
}

// "hash=" with a value, and the "|" sections that follow it.
bool HasHashForm(std::string_view head, bool holdsBar) {
    constexpr std::string_view kHash = "hash=";
    return head.starts_with(kHash) && head.size() > kHash.size() && head[kHash.size()] != ' ' &&
           head[kHash.size()] != '|' && holdsBar;
}

bool HasSnapshotForm(const SnapshotScan& scan) {
    return HasVersionForm(scan.head, scan.end - scan.begin) || HasHashForm(scan.head, scan.holdsBar);
}

constexpr std::string_view kEmpty = "ist leer: kein Snapshot darin";
constexpr std::string_view kNoSnapshotForm =
    "hat nicht die Form eines Snapshots („hash=…|…“ oder „version=N data=…“)";

}  // namespace

void SnapshotScanner::Flaw(std::string what, std::uint64_t at) {
    if (FFlawAt <= at) return;
    FFlawAt = at;
    FScan.flaw = std::move(what) + At(at);
}

void SnapshotScanner::Feed(std::string_view bytes) {
    if (bytes.empty()) return;
    FHash.Update(bytes);
    if (FFirst.size() < kByteOrderMark.size() + kHeadBytes)
        FFirst.append(bytes.substr(0, kByteOrderMark.size() + kHeadBytes - FFirst.size()));
    if (!FScan.holdsBar && std::memchr(bytes.data(), '|', bytes.size())) FScan.holdsBar = true;

    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::uint64_t base = FScan.fileBytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Four words at a time while none needs a look, then word by word.
        while (FNeed == 0 && i + 32 <= bytes.size()) {
            std::uint64_t words[4];
            std::memcpy(words, p + i, sizeof words);
            if (SpecialBytes(words[0]) | SpecialBytes(words[1]) | SpecialBytes(words[2]) |
                SpecialBytes(words[3]))
                break;
            i += 32;
        }
        while (FNeed == 0 && i + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, p + i, sizeof word);
            if (const std::uint64_t special = SpecialBytes(word)) {
                // Straight to the first byte that needs a look, where the order is known.
                if constexpr (std::endian::native == std::endian::little)
                    i += static_cast<std::size_t>(std::countr_zero(special)) / 8;
                break;
            }
            i += 8;
        }
        if (i == bytes.size()) break;
        const unsigned char c = p[i];
        if (FNeed > 0) {
            if (c >= FLow && c <= FHigh) {
                --FNeed;
                FLow = 0x80;
                FHigh = 0xBF;
                continue;
            }
            // The sequence broke off: this byte starts afresh.
            Flaw("ist kein gültiges UTF-8", FSequenceStart);
            FNeed = 0;
            FLow = 0x80;
            FHigh = 0xBF;
        }
        if (c < 0x80) {
            if (c == 0)
                Flaw("enthält ein NUL-Byte", base + i);
            else if ((c == '\n' || c == '\r') && FFirstBreak == UINT64_MAX)
                FFirstBreak = base + i;
            continue;
        }
        FSequenceStart = base + i;
        if (c >= 0xC2 && c <= 0xDF) {
            FNeed = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            FNeed = 2;
            if (c == 0xE0) FLow = 0xA0;
            if (c == 0xED) FHigh = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            FNeed = 3;
            if (c == 0xF0) FLow = 0x90;
            if (c == 0xF4) FHigh = 0x8F;
        } else {
            Flaw("ist kein gültiges UTF-8", base + i);
        }
    }

    if (bytes.size() >= 2) {
        FLast[0] = bytes[bytes.size() - 2];
    } else {
        FLast[0] = FLast[1];
    }
    FLast[1] = bytes.back();
    FScan.fileBytes += bytes.size();
}

SnapshotScan SnapshotScanner::Finish() {
    if (FNeed > 0) Flaw("ist kein gültiges UTF-8", FSequenceStart);
    const std::uint64_t size = FScan.fileBytes;
    FScan.byteOrderMark = std::string_view(FFirst).starts_with(kByteOrderMark);
    FScan.begin = FScan.byteOrderMark ? kByteOrderMark.size() : 0;
    if (size >= FScan.begin + 2 && FLast[0] == '\r' && FLast[1] == '\n')
        FScan.lineEndBytes = 2;
    else if (size >= FScan.begin + 1 && FLast[1] == '\n')
        FScan.lineEndBytes = 1;
    FScan.end = size - FScan.lineEndBytes;
    if (FFirstBreak < FScan.end) Flaw("enthält einen Zeilenumbruch vor dem Ende", FFirstBreak);
    const std::uint64_t headEnd = std::min<std::uint64_t>(FScan.end, FFirst.size());
    if (headEnd > FScan.begin) FScan.head = FFirst.substr(FScan.begin, headEnd - FScan.begin);
    FScan.sha256 = FHash.Finish();
    return std::move(FScan);
}

std::optional<std::string> RestoreRefusal(const SnapshotScan& scan) {
    if (scan.flaw) return scan.flaw;
    if (scan.Empty()) return std::string(kEmpty);
    if (!HasSnapshotForm(scan)) return std::string(kNoSnapshotForm);
    return std::nullopt;
}

std::optional<std::string> SnapshotFileFault(const SnapshotScan& scan) {
    if (scan.flaw) return scan.flaw;
    if (!scan.byteOrderMark) return "beginnt nicht mit der UTF-8-Kennung (BOM)";
    if (scan.Empty()) return std::string(kEmpty);
    if (scan.lineEndBytes != 2) return "endet nicht mit CR LF (abgeschnitten?)";
    if (!HasSnapshotForm(scan)) return std::string(kNoSnapshotForm);
    return std::nullopt;
}

}  // namespace hulmaris
