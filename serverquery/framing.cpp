/*
 * Finds where a complete reply ends in received bytes and splits a reply into lines. Line ends
 * arrive as LF then CR, and a reply ends at the line end after its line that starts with "error".
 * Scan keeps how far it has searched and where the current line starts, so a growing buffer is
 * searched once.
 */
#include "framing.h"

#include <cstring>
#include <utility>

namespace quorvell {

std::size_t ReplyScanner::Scan(std::string_view buffer) {
    const char* data = buffer.data();
    while (FScanned < buffer.size()) {
        const void* found = std::memchr(data + FScanned, '\n', buffer.size() - FScanned);
        if (!found) {
            FScanned = buffer.size();
            return 0;
        }
        const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        if (lf + 1 >= buffer.size()) {
            FScanned = lf;  // the byte after this LF decides; look again when it is there
            return 0;
        }
        // A LF with no CR after it lies inside a line and ends nothing.
        if (data[lf + 1] != '\r') {
            FScanned = lf + 1;
            continue;
        }
        // "error" after the previous line end fits only if this line end comes after it.
        if (FLineStart != std::string_view::npos && lf >= FLineStart + 5 &&
            std::memcmp(data + FLineStart, "error", 5) == 0)
            FSeenErrorLine = true;
        const std::size_t end = lf + 2;
        // The first line is checked at the buffer's start; the result is the reply's length, 0
        // while it is incomplete.
        if (FSeenErrorLine || buffer.substr(0, 6) == "error ") return end;
        FLineStart = end;
        FScanned = end;
    }
    return 0;
}

std::vector<std::string> SplitReplyLines(std::string text) {
    // Drops the final line end, then turns each LF-CR into CR-LF, so lines split at CR-LF or a
    // lone CR or LF.
    text.resize(text.size() >= 2 ? text.size() - 2 : 0);
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\n' && text[i + 1] == '\r') {
            std::swap(text[i], text[i + 1]);
            ++i;
        }
    }

    struct Span {
        std::size_t start, length;
    };
    std::vector<Span> spans;
    std::size_t longest = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
        spans.push_back({start, end - start});
        if (spans.back().length > spans[longest].length) longest = spans.size() - 1;
        start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
    }

    // The longest line takes over `text` instead of being copied: "a\n\rbb\n\r" gives spans (0,1)
    // and (3,2), so "bb" is moved.
    std::vector<std::string> lines(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i)
        if (i != longest) lines[i] = text.substr(spans[i].start, spans[i].length);
    if (!spans.empty()) {
        text.resize(spans[longest].start + spans[longest].length);
        text.erase(0, spans[longest].start);
        lines[longest] = std::move(text);
    }
    return lines;
}

}  // namespace quorvell
