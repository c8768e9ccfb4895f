#include "utf8.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUORVELL_UTF8_BLOCKS 1
// Only the functions that use the instructions are built for them; the program checks the
// processor before it calls one.
#define QUORVELL_AVX2 [[gnu::target("avx2")]]
#endif

namespace quorvell {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The bounds a well-formed sequence puts on its second byte, by lead byte; the later bytes are
// always 80..BF. need == 0 marks a byte that can never start a sequence.
struct LeadInfo {
    int need;
    unsigned char low, high;
};

constexpr LeadInfo InfoOfLead(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};  // no surrogates
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};  // no overlong four-byte forms
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
    return {0, 0, 0};
}

enum class Sequence { kValid, kInvalid, kCutShort, kLoneLeadAtEnd };

// Looks at the sequence starting at `at` (a byte >= 0x80) and tells how many bytes it covers:
// all of a valid one, or the maximal ill-formed prefix that one U+FFFD replaces.
Sequence Classify(std::string_view s, std::size_t at, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(s[at]);
    const LeadInfo info = InfoOfLead(lead);
    length = 1;
    if (info.need == 0) return Sequence::kInvalid;
    if (at + 1 == s.size()) return Sequence::kLoneLeadAtEnd;
    for (int k = 1; k < info.need; ++k) {
        if (at + k >= s.size()) return Sequence::kCutShort;
        const auto b = static_cast<unsigned char>(s[at + k]);
        const bool inRange = k == 1 ? (b >= info.low && b <= info.high) : (b >= 0x80 && b <= 0xBF);
        if (!inRange) return Sequence::kInvalid;
        length = k + 1;
    }
    return Sequence::kValid;
}

std::size_t SkipAscii(std::string_view s, std::size_t i) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    // Four words at a time while the text is plain ASCII, then word by word.
    while (i + 32 <= s.size()) {
        std::uint64_t words[4];
        std::memcpy(words, s.data() + i, 32);
        if ((words[0] | words[1] | words[2] | words[3]) & kHighBits) break;
        i += 32;
    }
    while (i + 8 <= s.size()) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (word & kHighBits) {
            if constexpr (std::endian::native == std::endian::little)
                return i + static_cast<std::size_t>(std::countr_zero(word & kHighBits) / 8);
            break;
        }
        i += 8;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

std::size_t FindFirstIllFormed(std::string_view s) {
    std::size_t i = WellFormedUtf8Prefix(s);
    while ((i = SkipAscii(s, i)) < s.size()) {
        std::size_t length;
        if (Classify(s, i, length) != Sequence::kValid) return i;
        i += length;
    }
    return std::string_view::npos;
}

// Appends the repaired form of in[from..] to `out` and returns where it stopped: at the end, or,
// when more bytes may follow, before a sequence that the end cuts short.
std::size_t RepairInto(std::string_view in, std::size_t from, std::string& out, bool moreFollows) {
    std::size_t i = from;
    while (i < in.size()) {
        const std::size_t asciiEnd = SkipAscii(in, i);
        out.append(in.substr(i, asciiEnd - i));
        if ((i = asciiEnd) == in.size()) break;
        std::size_t length;
        const Sequence kind = Classify(in, i, length);
        if (moreFollows && (kind == Sequence::kCutShort || kind == Sequence::kLoneLeadAtEnd))
            return i;
        switch (kind) {
            case Sequence::kValid: out.append(in.substr(i, length)); break;
            case Sequence::kInvalid:
            case Sequence::kCutShort: out.append(kReplacement); break;
            case Sequence::kLoneLeadAtEnd: break;
        }
        i += length;
    }
    return i;
}


// The start of the sequence that `at` cuts short, or `at` when it cuts none (text[..at] is
// known to be well-formed but for such a sequence at its end).
std::size_t BeforeCutSequence(std::string_view text, std::size_t at) {
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, at); ++back) {
        const auto byte = static_cast<unsigned char>(text[at - back]);
        if (byte < 0x80) return at;
        if (byte >= 0xC0) {
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            return length > back ? at - back : at;
        }
    }
    return at;
}

LineScan ScanLineBytewise(std::string_view text) {
    const std::size_t end = std::min(text.find('\n'), std::min(text.find('\r'), text.size()));
    bool illFormed = false;
    return {end, CheckUtf8(text.substr(0, end), 0, illFormed) == end};
}

#ifdef QUORVELL_UTF8_BLOCKS

bool HasBlockCheck() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// What a pair of neighbouring bytes can have wrong, one bit each. A pair is ill-formed when the
// tables for its first byte's high half, its first byte's low half and its second byte's high
// half share a bit.
constexpr std::uint8_t kTooShort = 1 << 0;          // a lead byte, then no continuation byte
constexpr std::uint8_t kTooLong = 1 << 1;           // ASCII, then a continuation byte
constexpr std::uint8_t kOverlong3 = 1 << 2;         // E0, then 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;          // F4..FF, then 90..BF
constexpr std::uint8_t kSurrogate = 1 << 4;         // ED, then A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;         // C0 or C1, then a continuation byte
constexpr std::uint8_t kTooLarge1000 = 1 << 6;      // F5..FF, then 80..8F
constexpr std::uint8_t kOverlong4 = 1 << 6;         // F0, then 80..8F: both are F_ 8_
constexpr std::uint8_t kTwoContinuations = 1 << 7;  // right only inside a 3- or 4-byte sequence
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoContinuations;

alignas(16) constexpr std::uint8_t kFirstHigh[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,  // 0_______
    kTwoContinuations, kTwoContinuations, kTwoContinuations, kTwoContinuations,     // 10______
    kTooShort | kOverlong2,                                                          // 1100____
    kTooShort,                                                                       // 1101____
    kTooShort | kOverlong3 | kSurrogate,                                             // 1110____
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,                              // 1111____
};
constexpr std::uint8_t kAboveF4 = kCarry | kTooLarge | kTooLarge1000;
alignas(16) constexpr std::uint8_t kFirstLow[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // ____0000
    kCarry | kOverlong2,                            // ____0001
    kCarry,
    kCarry,
    kCarry | kTooLarge,  // ____0100
    kAboveF4,
    kAboveF4,
    kAboveF4,
    kAboveF4,
    kAboveF4,
    kAboveF4,
    kAboveF4,
    kAboveF4,
    kAboveF4 | kSurrogate,  // ____1101
    kAboveF4,
    kAboveF4,
};
constexpr std::uint8_t kContinuation = kTooLong | kOverlong2 | kTwoContinuations;
alignas(16) constexpr std::uint8_t kSecondHigh[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kContinuation | kOverlong3 | kTooLarge1000 | kOverlong4,  // 1000____
    kContinuation | kOverlong3 | kTooLarge,                   // 1001____
    kContinuation | kSurrogate | kTooLarge,                   // 1010____
    kContinuation | kSurrogate | kTooLarge,                   // 1011____
    kTooShort, kTooShort, kTooShort, kTooShort,
};
// A block's last three bytes start a sequence longer than what is left of the block when they
// reach these (saturating subtraction leaves something above zero).
alignas(32) constexpr std::uint8_t kCutAbove[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xF0 - 1, 0xE0 - 1, 0xC0 - 1,
};
alignas(32) constexpr std::uint8_t kIndexes[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                   11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                                   22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

constexpr std::size_t kBlock = 32;

// A table of the nibbles, in both halves (the look-up works on each 16 bytes apart).
QUORVELL_AVX2 __m256i Load(const std::uint8_t (&table)[16]) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
}

QUORVELL_AVX2 __m256i Load(const std::uint8_t (&table)[32]) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(table));
}

QUORVELL_AVX2 __m256i HighHalves(__m256i bytes) {
    return _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
}

// The block's bytes moved `back` places on, the last bytes of the block before in front.
template <int back>
QUORVELL_AVX2 __m256i Behind(__m256i block, __m256i before) {
    return _mm256_alignr_epi8(block, _mm256_permute2x128_si256(before, block, 0x21), 16 - back);
}

// Consecutive 32-byte blocks of a text, checked as they come.
class Blocks {
public:
    // As if ASCII came before the text.
    QUORVELL_AVX2 Blocks()
        : FBefore(_mm256_setzero_si256()),
          FFaults(_mm256_setzero_si256()),
          FCut(_mm256_setzero_si256()) {}
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;

    QUORVELL_AVX2 void Add(__m256i block) {
        if (_mm256_movemask_epi8(block) == 0) {
            // ASCII: wrong only when the block before ended inside a sequence.
            FFaults = _mm256_or_si256(FFaults, FCut);
            FCut = _mm256_setzero_si256();
        } else {
            FFaults = _mm256_or_si256(FFaults, Faults(block));
            FCut = _mm256_subs_epu8(block, Load(kCutAbove));
        }
        FBefore = block;
    }
    // No fault so far (a sequence the last block cuts short may still be completed).
    QUORVELL_AVX2 bool Clean() const { return _mm256_testz_si256(FFaults, FFaults); }
    // No fault, and the last block ends a sequence.
    QUORVELL_AVX2 bool Complete() const {
        const __m256i either = _mm256_or_si256(FFaults, FCut);
        return _mm256_testz_si256(either, either);
    }

private:

    // The faults of the pairs whose second byte is in `block`, and of the continuation bytes
    // there that a 3- or 4-byte lead two or three bytes back calls for or forbids.
    QUORVELL_AVX2 __m256i Faults(__m256i block) const {
        const __m256i before1 = Behind<1>(block, FBefore);
        const __m256i pairs = _mm256_and_si256(
            _mm256_and_si256(
                _mm256_shuffle_epi8(Load(kFirstHigh), HighHalves(before1)),
                _mm256_shuffle_epi8(Load(kFirstLow), _mm256_and_si256(before1, _mm256_set1_epi8(0x0F)))),
            _mm256_shuffle_epi8(Load(kSecondHigh), HighHalves(block)));
        // The high bit is set where the byte two back is E0 or above, or three back F0 or above:
        // there a continuation byte must follow a continuation byte, and nowhere else.
        const __m256i thirdOrFourth = _mm256_or_si256(
            _mm256_subs_epu8(Behind<2>(block, FBefore), _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80))),
            _mm256_subs_epu8(Behind<3>(block, FBefore), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80))));
        return _mm256_xor_si256(
            _mm256_and_si256(thirdOrFourth, _mm256_set1_epi8(static_cast<char>(0x80))), pairs);
    }

    __m256i FBefore;
    __m256i FFaults;
    __m256i FCut;
};

QUORVELL_AVX2 std::size_t WellFormedPrefixByBlocks(std::string_view text) {
    Blocks blocks;
    std::size_t at = 0;
    for (; at + kBlock <= text.size(); at += kBlock) {
        blocks.Add(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + at)));
        if (!blocks.Clean()) break;
    }
    return BeforeCutSequence(text, at);
}

QUORVELL_AVX2 LineScan ScanLineByBlocks(std::string_view text) {
    Blocks blocks;
    for (std::size_t at = 0; at < text.size(); at += kBlock) {
        __m256i block;
        if (at + kBlock <= text.size()) {
            block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + at));
        } else {
            // The last bytes, with zeros behind them: ASCII, which a cut sequence cannot take.
            alignas(32) char last[kBlock] = {};
            std::memcpy(last, text.data() + at, text.size() - at);
            block = _mm256_load_si256(reinterpret_cast<const __m256i*>(last));
        }
        const auto lineEnds = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_or_si256(_mm256_cmpeq_epi8(block, _mm256_set1_epi8('\n')),
                            _mm256_cmpeq_epi8(block, _mm256_set1_epi8('\r')))));
        if (lineEnds != 0) {
            const int end = std::countr_zero(lineEnds);
            // From the line end on the bytes are no part of the line: zeros in their place.
            blocks.Add(_mm256_and_si256(
                block, _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(end)), Load(kIndexes))));
            return {at + static_cast<std::size_t>(end), blocks.Clean()};
        }
        blocks.Add(block);
    }
    return {text.size(), blocks.Complete()};
}

#endif

}  // namespace

std::string DecodeUtf8(std::string bytes) {
    const std::size_t firstBad = FindFirstIllFormed(bytes);
    if (firstBad == std::string_view::npos) return bytes;

    const std::string_view in = bytes;
    std::string out;
    out.reserve(in.size() + 16);
    out.append(in.substr(0, firstBad));
    RepairInto(in, firstBad, out, false);
    return out;
}

std::size_t DecodeUtf8Prefix(std::string_view bytes, std::string& out) {
    return RepairInto(bytes, 0, out, true);
}

std::size_t CheckUtf8(std::string_view bytes, std::size_t from, bool& illFormed) {
    std::size_t i = from + WellFormedUtf8Prefix(bytes.substr(from));
    while ((i = SkipAscii(bytes, i)) < bytes.size()) {
        // Two- and three-byte letters (umlauts, most scripts, punctuation) are judged here; what
        // is left, Classify judges.
        const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
        const auto follows = [&](std::size_t k) { return (at(k) & 0xC0) == 0x80; };
        const unsigned char lead = at(i);
        if (lead >= 0xC2 && lead <= 0xDF && i + 1 < bytes.size() && follows(i + 1)) {
            i += 2;
            continue;
        }
        if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && i + 2 < bytes.size() &&
            follows(i + 1) && follows(i + 2)) {
            i += 3;
            continue;
        }
        std::size_t length;
        switch (Classify(bytes, i, length)) {
            case Sequence::kValid: i += length; continue;
            case Sequence::kCutShort:
            case Sequence::kLoneLeadAtEnd: return i;
            case Sequence::kInvalid: illFormed = true; return i;
        }
    }
    return i;
}

std::size_t WellFormedUtf8Prefix(std::string_view text) {
#ifdef QUORVELL_UTF8_BLOCKS
    if (HasBlockCheck()) return WellFormedPrefixByBlocks(text);
#endif
    return 0;
}

LineScan ScanLine(std::string_view text) {
#ifdef QUORVELL_UTF8_BLOCKS
    if (HasBlockCheck()) return ScanLineByBlocks(text);
#endif
    return ScanLineBytewise(text);
}

}  // namespace quorvell
