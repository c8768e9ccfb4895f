#include "utf8_scan.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "codec.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUORVELL_UTF8_BLOCKS 1
// Only the functions that use the instructions are built for them; the program checks the
// processor before it calls one.
#define QUORVELL_AVX2 [[gnu::target("avx2")]]
#endif

namespace quorvell {
namespace {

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
