#pragma once

#include <cstddef>
#include <string_view>

// Well-formed UTF-8 judged 32 bytes at a time, where the processor can (x86 with AVX2), by
// table look-ups that do not branch on the text: a line of names with umlauts and emoji costs what
// plain ASCII does. Elsewhere the answers come from the byte-wise check.
namespace quorvell {

// How many bytes at `text`'s start are well-formed UTF-8 for certain: the end of the last block
// before the first one that holds (or ends) a fault, never inside a sequence. The rest is left to
// the byte-wise check, which tells what the fault is and where; 0 where no block check is made.
std::size_t WellFormedUtf8Prefix(std::string_view text);

// The line that begins at `text`'s start, in one pass: where it ends (at its first CR or LF;
// text.size() when it holds neither) and whether everything before that is well-formed UTF-8 (a
// sequence the end cuts short is not).
struct LineScan {
    std::size_t end;
    bool wellFormed;
};
LineScan ScanLine(std::string_view text);

}  // namespace quorvell
