#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The reply framing in its plain form, apart from the client: the tests and the fuzzer hold the
// reply reader (reply_reader.h), which frames, decodes and splits while the bytes arrive, against
// it. The client itself does not use it.
namespace quorvell {

// Recognises the end of a reply in a growing buffer, looking at each byte once.
//
// A reply is complete when the buffer ends with LF CR (the protocol's line end, in that order)
// and either the buffer begins with "error " or an earlier line end is directly followed by
// "error". So a greeting stays part of the first reply, and a reply that starts with an error
// line ends with that line.
class ReplyScanner {
public:
    // Returns the length of the complete reply at the head of `buffer`, or 0 while it is not
    // complete. `buffer` must be the same bytes as before, possibly with more appended.
    std::size_t Scan(std::string_view buffer);

private:
    std::size_t FScanned = 0;
    std::size_t FLineStart = std::string_view::npos;  // start of the latest line, if any
    bool FSeenErrorLine = false;
};

// Splits a complete, decoded reply into its lines: the final LF CR is dropped, every LF CR
// (and CR LF, CR or LF alone) ends a line, and a trailing line end adds no empty line.
// Takes the text by value so the longest line can keep its storage instead of being copied.
std::vector<std::string> SplitReplyLines(std::string text);

}  // namespace quorvell
