#include "reply_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <utility>

#include "codec.h"
#include "protocol_log.h"
#include "utf8.h"

namespace quorvell {
namespace {

constexpr std::size_t kNone = std::string_view::npos;
// A reply that begins with this ends at its first line end: it is the error line alone.
constexpr std::string_view kErrorFirst = "error ";
// After an LF CR, this begins the error line: the reply ends at the next LF CR.
constexpr std::string_view kErrorLine = "error";
// A line whose first word begins with this is an event.
constexpr std::string_view kEventHead = "notify";
constexpr std::string_view kLineEnd = "\n\r";  // the protocol's line end: LF CR, in that order
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::size_t Find(std::string_view piece, char c, std::size_t from) {
    const void* found = std::memchr(piece.data() + from, c, piece.size() - from);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - piece.data())
                 : piece.size();
}

}  // namespace

void ReplyReader::Recycle(std::vector<std::string>& lines) {
    const auto longest = std::max_element(
        lines.begin(), lines.end(),
        [](const std::string& a, const std::string& b) { return a.capacity() < b.capacity(); });
    if (longest != lines.end() && longest->capacity() > FSpare.capacity()) FSpare.swap(*longest);
    lines.clear();
}

void ReplyReader::Begin(std::uint64_t maxBytes, const Sink* sink) {
    if (FComplete) {
        std::vector<std::string> dropped;
        TakeLines(dropped);
    }
    FAwaited = true;
    FMaxBytes = maxBytes;
    FSink = sink;
    // Bytes read ahead count for the reply they begin.
    const std::uint64_t size = FUnclaimed.empty() ? Size() : FUnclaimed.front().size;
    if (FMaxBytes != 0 && size > FMaxBytes) throw TooLarge{};
    TakeAhead();
}

void ReplyReader::TakeEventsAhead() {
    if (!FAwaited) TakeAhead();
}

void ReplyReader::TakeAhead() {
    if (FComplete || FPending.empty()) return;
    std::string ahead;
    ahead.swap(FPending);
    Take(ahead);
}

void ReplyReader::StartReply() {
    FReplyBytes = 0;
    FComplete = false;
    FHeadMatched = 0;
    FErrorMatched = kNone;
    FSeenErrorLine = false;
    FErrorMatchedAtLineStart = kNone;
    FLfPending = false;
    FAfterCr = false;
    FLineHasContent = false;
    FLines.clear();
    FLine.clear();
    FLineBytes = 0;
    FEventBytes = 0;
    FHeldLength = 0;
    FRoute = Route::kKeep;
    FStreamedIndex = kNone;
    FOtherLongLine = false;
    FStreamed = Streamed::kNothing;
}

void ReplyReader::Reset() {
    StartReply();
    FAwaited = false;
    FSink = nullptr;
    FMaxBytes = 0;
    FPending = std::string();
    FUnclaimed.clear();
    FUnclaimedSize = 0;
    FLine = std::string();
    FSpare = std::string();
    FLines = {};
}

void ReplyReader::Feed(std::string_view bytes) {
    TakeAhead();
    if (FComplete) {
        FPending.append(bytes);
        return;
    }
    Take(bytes);
}

void ReplyReader::FeedIdle(std::string_view bytes, std::uint64_t maxBytes) {
    if (!FAwaited) FMaxBytes = maxBytes;
    Feed(bytes);
}

void ReplyReader::Take(std::string_view bytes) {
    while (!bytes.empty()) {
        std::string_view piece = bytes;
        if (FMaxBytes != 0) {
            if (Size() >= FMaxBytes) throw TooLarge{};
            piece = piece.substr(0, FMaxBytes - Size());
        }
        const std::size_t used = Consume(piece);
        FReplyBytes += used;
        if (FLog) FLog->Received(piece.substr(0, used));
        bytes.remove_prefix(used);
        // Lines counted in the piece just taken may pass the limit: by one piece's lines at most.
        if (FMaxBytes != 0 && Size() > FMaxBytes) throw TooLarge{};
        if (!FComplete) continue;  // the piece ended, or stopped at the limit (events freed room)
        if (FAwaited) {
            FPending.assign(bytes);
            return;
        }
        // Nobody's reply yet: kept whole for the next command, and reading goes on behind it.
        const std::uint64_t size = Size() - FUnclaimedSize;
        FUnclaimed.push_back({std::move(FLines), size});
        FUnclaimedSize += size;
        FLines = {};
        StartReply();
    }
}

std::uint64_t ReplyReader::Size() const {
    return FReplyBytes - FEventBytes + FLines.size() * sizeof(std::string) + FUnclaimedSize;
}

void ReplyReader::TakeLines(std::vector<std::string>& lines) {
    FAwaited = false;
    FSink = nullptr;
    if (!FUnclaimed.empty()) {
        lines.swap(FUnclaimed.front().lines);
        FUnclaimedSize -= FUnclaimed.front().size;
        FUnclaimed.pop_front();
        FTakenStreamed = Streamed::kNothing;
        return;
    }
    lines.swap(FLines);
    FTakenStreamed = FStreamed;
    // A spare the reply did not need is not held until the next one.
    FSpare = std::string();
    StartReply();
    FMaxBytes = 0;
}

std::size_t ReplyReader::Consume(std::string_view piece) {
    // The next CR and the next LF are each found by memchr, not byte by byte: a snapshot's data
    // line is megabytes without either.
    std::size_t nextCr = kNone, nextLf = kNone;
    std::size_t at = 0;
    while (at < piece.size()) {
        if (const std::size_t after = TakeWholeEvent(piece.substr(at)); after != kNone) {
            at += after;
            continue;
        }
        QueueBatch();
        if (nextCr == kNone || nextCr < at) nextCr = Find(piece, '\r', at);
        if (nextLf == kNone || nextLf < at) nextLf = Find(piece, '\n', at);
        const std::size_t next = std::min(nextCr, nextLf);
        if (next > at) {
            Content(piece.substr(at, next - at));
            at = next;
        } else if (LineBreak(piece[at++])) {
            return at;
        }
    }
    QueueBatch();
    return at;
}

std::size_t ReplyReader::TakeWholeEvent(std::string_view rest) {
    // A line of its own that begins with "notify" and ends with LF CR within the piece, at the
    // start of a line with nothing pending, goes to the queue as it stands when it is well-formed
    // UTF-8: the state after it is what the byte-wise way below leaves after an event line. One
    // pass over the line finds its end and checks it.
    if (!FLine.empty() || FLineHasContent || FLfPending || FHeldLength > 0 ||
        FRoute != Route::kKeep || FSeenErrorLine || FHeadMatched == kErrorFirst.size())
        return kNone;
    if (rest.size() < kEventHead.size() ||
        std::memcmp(rest.data(), kEventHead.data(), kEventHead.size()) != 0)
        return kNone;
    const LineScan line = ScanLine(rest);
    if (!line.wellFormed || rest.size() < line.end + kLineEnd.size() ||
        rest[line.end] != kLineEnd[0] || rest[line.end + 1] != kLineEnd[1])
        return kNone;
    // What the byte-wise way's LF CR leaves before the line is queued.
    FHeadMatched = kNone;
    FAfterCr = false;
    QueueEvent(rest.substr(0, line.end), line.end, true);
    return line.end + kLineEnd.size();
}

void ReplyReader::Content(std::string_view run) {
    if (FLfPending) {
        FLfPending = false;
        LineEnd('\n');
    }
    FAfterCr = false;
    FLineHasContent = true;
    FLineBytes += run.size();

    if (FHeadMatched < kErrorFirst.size()) {
        for (char c : run) {
            if (c != kErrorFirst[FHeadMatched]) {
                FHeadMatched = kNone;
                break;
            }
            if (++FHeadMatched == kErrorFirst.size()) break;
        }
    }
    if (FErrorMatched < kErrorLine.size()) {
        for (char c : run) {
            if (c != kErrorLine[FErrorMatched]) {
                FErrorMatched = kNone;
                break;
            }
            if (++FErrorMatched == kErrorLine.size()) {
                FSeenErrorLine = true;
                FErrorMatched = kNone;
                break;
            }
        }
    }
    Decode(run);
}

bool ReplyReader::LineBreak(char c) {
    // A line end cuts short whatever sequence is waiting: it is ill-formed.
    if (FHeldLength > 0) {
        FHeldLength = 0;
        Emit(kReplacement);
    }
    if (FHeadMatched < kErrorFirst.size()) FHeadMatched = kNone;
    FErrorMatched = kNone;
    // What an LF means depends on the next byte.
    if (c == '\n') {
        if (FLfPending) LineEnd('\n');
        FLfPending = true;
        return false;
    }
    if (!FLfPending) {
        LineEnd('\r');
        return false;
    }
    // LF CR, the protocol's line end: it ends the reply, or else it counts as CR LF.
    FLfPending = false;
    if (FHeadMatched == kErrorFirst.size() || FSeenErrorLine) {
        Finish();
        return true;
    }
    FErrorMatched = 0;
    LineEnd('\r');
    LineEnd('\n');
    return false;
}

void ReplyReader::LineEnd(char c) {
    // CR LF ends one line, not two.
    if (c == '\n' && FAfterCr) {
        FAfterCr = false;
        return;
    }
    FAfterCr = c == '\r';
    PushLine();
}

void ReplyReader::PushLine() {
    if (FRoute == Route::kKeep && FLine.starts_with(kEventHead)) {
        // Copied into the queue: FLine keeps its storage for the lines to come.
        QueueEvent(FLine, FLineBytes, false);
        FLine.clear();
        FLineBytes = 0;
        FLineHasContent = false;
        return;
    }
    if (FRoute == Route::kStream) {
        FStreamedIndex = FLines.size();
        FLines.emplace_back();
    } else {
        FLines.push_back(std::move(FLine));
    }
    FLine.clear();
    FLineBytes = 0;
    FRoute = Route::kKeep;
    FLineHasContent = false;
    FErrorMatchedAtLineStart = FErrorMatched;
}

void ReplyReader::QueueEvent(std::string_view line, std::size_t bytes, bool inPiece) {
    if (inPiece) {
        FEventBatch[FEventsBatched++] = line;
        if (FEventsBatched == kEventBatch) QueueBatch();
    } else {
        QueueBatch();
        FEvents.Push(line);
    }
    FEventBytes += bytes;
    // The reply is framed as if the event had never come.
    if (FLines.empty()) FHeadMatched = 0;
    FErrorMatched = FErrorMatchedAtLineStart;
}

void ReplyReader::QueueBatch() {
    if (FEventsBatched == 0) return;
    const std::size_t count = std::exchange(FEventsBatched, 0);
    FEvents.Push(std::span(FEventBatch.data(), count));
}

void ReplyReader::Finish() {
    // The final LF CR is dropped, and a line end just before it adds no empty line.
    if (FLineHasContent) PushLine();
    FComplete = true;
    if (FOtherLongLine || (FStreamedIndex != kNone && FStreamedIndex + 2 != FLines.size()))
        FStreamed = Streamed::kOtherLine;
    else if (FStreamedIndex != kNone)
        FStreamed = Streamed::kDataLine;
}

void ReplyReader::Decode(std::string_view run) {
    if (FHeldLength > 0) {
        // The sequence the last piece cut short: this piece completes it or shows it ill-formed.
        const std::size_t taken = std::min(run.size(), sizeof FHeld - FHeldLength);
        std::memcpy(FHeld + FHeldLength, run.data(), taken);
        FRepaired.clear();
        const std::size_t decoded =
            DecodeUtf8Prefix(std::string_view(FHeld, FHeldLength + taken), FRepaired);
        if (decoded == 0) {
            FHeldLength += taken;  // still short: the whole piece was taken
            return;
        }
        run.remove_prefix(decoded - FHeldLength);
        FHeldLength = 0;
        Emit(FRepaired);
    }
    bool illFormed = false;
    const std::size_t valid = CheckUtf8(run, 0, illFormed);
    Emit(run.substr(0, valid));
    if (!illFormed) {
        Hold(run.substr(valid));
        return;
    }
    FRepaired.clear();
    const std::size_t decoded = valid + DecodeUtf8Prefix(run.substr(valid), FRepaired);
    Emit(FRepaired);
    Hold(run.substr(decoded));
}

void ReplyReader::Hold(std::string_view incomplete) {
    std::memcpy(FHeld, incomplete.data(), incomplete.size());
    FHeldLength = incomplete.size();
}

void ReplyReader::Emit(std::string_view text) {
    if (text.empty()) return;
    switch (FRoute) {
        case Route::kStream:
            (*FSink)(text);
            return;
        case Route::kDrop:
            return;
        case Route::kKeep:
            Keep(text);
            break;
    }
    if (!FSink || FLine.size() <= FStreamAfter || FLine.starts_with(kErrorLine) ||
        FLine.starts_with(kEventHead))
        return;
    if (FStreamedIndex != kNone) {
        FRoute = Route::kDrop;
        FOtherLongLine = true;
        FLine.clear();
        return;
    }
    FRoute = Route::kStream;
    (*FSink)(FLine);
    FLine.clear();
}

void ReplyReader::Keep(std::string_view text) {
    const std::size_t needed = FLine.size() + text.size();
    if (needed > FLine.capacity()) {
        std::string larger;
        // Short lines do not take the spare: it is meant for the reply's long line.
        if (needed > FStreamAfter && FSpare.capacity() >= needed) {
            larger.swap(FSpare);
        } else {
            // Powers of two, so growth copies each byte about once whatever the pieces; but not
            // past the reply limit: a line that runs on ends at the limit, not at twice it.
            std::size_t room = std::bit_ceil(needed);
            if (FMaxBytes != 0 && room > FMaxBytes)
                room = std::max<std::size_t>(needed, static_cast<std::size_t>(FMaxBytes));
            larger.reserve(room);
        }
        larger.assign(FLine);
        FLine.swap(larger);
    }
    FLine.append(text);
}

}  // namespace quorvell
