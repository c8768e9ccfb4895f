#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 as the protocol needs it: every text the server sends is checked, and what is ill-formed
// is repaired, never passed on. Well-formedness is judged 32 bytes at a time where the processor
// can (x86 with AVX2), by table look-ups that do not branch on the text, so a line of names with
// umlauts and emoji costs about what plain ASCII does; elsewhere byte by byte, with the same
// answers.
namespace quorvell {

// Keeps every well-formed UTF-8 sequence byte for byte; each ill-formed piece becomes U+FFFD,
// and a lone lead byte at the very end is dropped. Valid input comes back unchanged (and, when
// passed as an rvalue, without a copy).
std::string DecodeUtf8(std::string bytes);

// Checks bytes[from..] for well-formed UTF-8, so a reply can be checked piece by piece while it
// arrives. Returns where checking stopped: the end, the start of a sequence that the end cuts
// short (check again from there once more bytes are in), or the first ill-formed sequence, in
// which case `illFormed` is set.
std::size_t CheckUtf8(std::string_view bytes, std::size_t from, bool& illFormed);

// DecodeUtf8 for text that arrives in pieces: appends the decoded form of `bytes` to `out`, but
// stops before a sequence that the end of `bytes` cuts short (it may be completed by the next
// piece) and returns how many bytes it decoded.
std::size_t DecodeUtf8Prefix(std::string_view bytes, std::string& out);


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
