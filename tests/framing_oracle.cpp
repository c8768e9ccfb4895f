#include "framing_oracle.h"

#include <cstring>
#include <algorithm>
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
        if (data[lf + 1] != '\r') {
            FScanned = lf + 1;
            continue;
        }
        // "error" after the previous line end fits only if this line end comes after it.
        if (FLineStart != std::string_view::npos && lf >= FLineStart + 5 &&
            std::memcmp(data + FLineStart, "error", 5) == 0)
            FSeenErrorLine = true;
        const std::size_t end = lf + 2;
        if (FSeenErrorLine || buffer.substr(0, 6) == "error ") return end;
        FLineStart = end;
        FScanned = end;
    }
    return 0;
}

namespace {

// Finds the next CR or LF at or after `from`, with one memchr per kind and break, not per byte.
class LineBreakFinder {
public:
    explicit LineBreakFinder(std::string_view text) : FText(text) {}
    std::size_t Next(std::size_t from) {
        if (FNextCr < from || !FValid) FNextCr = Find('\r', from);
        if (FNextLf < from || !FValid) FNextLf = Find('\n', from);
        FValid = true;
        return std::min(FNextCr, FNextLf);
    }

private:
    std::size_t Find(char c, std::size_t from) const {
        const void* found = std::memchr(FText.data() + from, c, FText.size() - from);
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - FText.data())
                     : FText.size();
    }
    std::string_view FText;
    std::size_t FNextCr = 0, FNextLf = 0;
    bool FValid = false;
};

}  // namespace

std::vector<std::string> SplitReplyLines(std::string text) {
    text.resize(text.size() >= 2 ? text.size() - 2 : 0);
    // Every LF CR counts as CR LF; then CR LF, a lone CR and a lone LF each end a line. The
    // lengths below read the breaks that way without rewriting the text.
    const auto breakLength = [&text](std::size_t at) -> std::size_t {
        const auto is = [&text](std::size_t i, char c) { return i < text.size() && text[i] == c; };
        if (text[at] == '\n') return is(at + 1, '\r') ? 2 : 1;
        return is(at + 1, '\n') && !is(at + 2, '\r') ? 2 : 1;
    };

    struct Span {
        std::size_t start, length;
    };
    std::vector<Span> spans;
    std::size_t longest = 0;
    LineBreakFinder breaks(text);
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = breaks.Next(start);
        spans.push_back({start, end - start});
        if (spans.back().length > spans[longest].length) longest = spans.size() - 1;
        if (end == text.size()) break;
        start = end + breakLength(end);
    }

    std::vector<std::string> lines(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i)
        if (i != longest) lines[i] = text.substr(spans[i].start, spans[i].length);
    if (!spans.empty()) {
        // The longest line (a snapshot, say) keeps the reply's storage instead of a copy.
        text.resize(spans[longest].start + spans[longest].length);
        text.erase(0, spans[longest].start);
        lines[longest] = std::move(text);
    }
    return lines;
}

}  // namespace quorvell
