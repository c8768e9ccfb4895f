#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "event_queue.h"

namespace quorvell {

class ProtocolLog;

// Assembles one reply at a time from bytes fed in pieces of any size. It never sees a socket, so
// every transport shares it.
//
// A reply is complete when its bytes end with LF CR (the protocol's line end, in that order) and
// either the reply begins with "error " or an earlier LF CR is directly followed by "error". So a
// greeting stays part of the first reply, and a reply that starts with an error line ends with
// that line. The bytes after the completing line end are kept as the head of the next reply.
//
// Its lines are built while the bytes arrive, as if the whole reply were decoded with DecodeUtf8
// (a UTF-8 sequence split between two pieces is judged whole) and then split: the final LF CR
// is dropped, every LF CR, CR LF, lone CR or lone LF ends a line, and a line end just before the
// final one adds no empty line.
//
// Events: a line whose first word begins with "notify" is the server's event, not part of any
// reply, wherever it stands (before a reply's first line, between its data and error line, behind
// it, or alone while no command is outstanding). It goes whole, decoded and without its line end,
// to Events() in the order it arrived, and the reply is framed and split as if it had never been
// there. An event line is never streamed to a sink. While it arrives it counts against the limit
// of the reply it interrupts (one endless line stops as before); once complete it leaves the
// reply's size, all but its line end.
//
// Between replies the reader goes on reading (FeedIdle): events are taken out at once; any other
// line is kept as the head of the next reply, as bytes read ahead always were (a greeting stays
// part of the first reply). A reply that comes complete while no command awaits one (the answer
// to a command sent without waiting) is kept whole for the next command to take, as before, and
// the lines behind it are still sorted.
class ReplyReader {
public:
    using Sink = std::function<void(std::string_view)>;
    // With a sink, lines up to this length are kept whole (greetings, error lines are short).
    static constexpr std::size_t kStreamAfter = 4096;

    // Thrown by Feed when a reply grows past the limit given to Begin. A reply's size is its
    // bytes and, for each of its lines, the room a line takes in the list of lines: a reply of
    // empty lines must not take many times its bytes in memory.
    struct TooLarge {};

    // Which line a sink got: none, the reply's data line (the line before the last), or another.
    enum class Streamed { kNothing, kDataLine, kOtherLine };

    // Every byte that becomes part of a reply goes to `log`, if there is one. `streamAfter`
    // replaces kStreamAfter (it is at least 5: a line's first bytes tell whether it is an error
    // line).
    explicit ReplyReader(ProtocolLog* log, std::size_t streamAfter = kStreamAfter)
        : FLog(log), FStreamAfter(std::max<std::size_t>(streamAfter, 5)) {}

    // Takes back the last reply's lines (`lines` is left empty): the storage of the longest can
    // serve the next reply's long line, so a run of large replies reuses one block.
    void Recycle(std::vector<std::string>& lines);
    // A command now awaits the next reply, which may have begun already (bytes read ahead);
    // maxBytes 0: no limit. With a sink, the first line that grows past streamAfter and does not
    // begin with "error" (or "notify") is handed to it in pieces as it arrives, without its line
    // end, and stands as an empty line; a second such line is not kept (the reply is then not
    // what the caller expects). A reply that came complete while no command awaited one is the
    // one this command gets; an awaited reply complete but not taken is dropped.
    void Begin(std::uint64_t maxBytes, const Sink* sink = nullptr);
    // Takes bytes that arrived while a command awaits its reply. Throws TooLarge when the reply
    // grows past the limit.
    void Feed(std::string_view bytes);
    // Takes bytes that arrived while no command is outstanding. Everything held that is not an
    // event (lines read ahead, replies no command took) stays within maxBytes (0: no limit), and
    // so does an event line while it arrives; past it, TooLarge.
    void FeedIdle(std::string_view bytes, std::uint64_t maxBytes);
    bool Complete() const { return FComplete || !FUnclaimed.empty(); }
    // The complete reply's lines, error line last. The bytes read after it wait for the next
    // Begin, FeedIdle or TakeEventsAhead (so the protocol log shows them where they are used).
    void TakeLines(std::vector<std::string>& lines);
    // With no command outstanding: sorts the bytes read ahead of the next reply now, so the
    // events among them reach Events(); the rest waits for the next reply as before.
    void TakeEventsAhead();
    // Which line of the reply last taken went to the sink.
    Streamed StreamedLine() const { return FTakenStreamed; }
    // Forgets the reply in progress and the bytes kept: their connection is gone. The events
    // already read stay.
    void Reset();

    EventQueue& Events() { return FEvents; }
    const EventQueue& Events() const { return FEvents; }

private:
    enum class Route { kKeep, kStream, kDrop };

    void StartReply();
    std::uint64_t Size() const;
    void Take(std::string_view bytes);
    void TakeAhead();
    std::size_t Consume(std::string_view piece);
    // Queues the event line `rest` begins with when it can be taken whole; returns how many bytes
    // it took (line end included), or npos.
    std::size_t TakeWholeEvent(std::string_view rest);
    void Content(std::string_view run);
    bool LineBreak(char c);
    void LineEnd(char c);
    void PushLine();
    // Queues an event line of `bytes` bytes as they came. A line that lies in the piece being
    // consumed waits in a batch, queued with the others at one lock when the piece is done or
    // anything else is to be done with it.
    void QueueEvent(std::string_view line, std::size_t bytes, bool inPiece);
    void QueueBatch();
    void Finish();
    void Decode(std::string_view run);
    void Hold(std::string_view incomplete);
    void Emit(std::string_view text);
    void Keep(std::string_view text);

    ProtocolLog* FLog;
    std::size_t FStreamAfter;
    const Sink* FSink = nullptr;
    std::uint64_t FMaxBytes = 0;
    std::uint64_t FReplyBytes = 0;
    bool FAwaited = false;  // a command awaits the reply in progress
    bool FComplete = false;
    std::string FPending;  // bytes after the awaited reply, once it is complete

    // Replies that came complete while no command awaited one, oldest first, with their sizes.
    struct Unclaimed {
        std::vector<std::string> lines;
        std::uint64_t size;
    };
    std::deque<Unclaimed> FUnclaimed;
    std::uint64_t FUnclaimedSize = 0;

    EventQueue FEvents;
    static constexpr std::size_t kEventBatch = 64;
    std::array<std::string_view, kEventBatch> FEventBatch;
    std::size_t FEventsBatched = 0;
    // Bytes of the line being received (without line ends), and of the event lines taken out of
    // the reply in progress.
    std::uint64_t FLineBytes = 0;
    std::uint64_t FEventBytes = 0;

    // Framing: how much of "error " begins the reply, how much of "error" follows the latest
    // LF CR (npos: no match under way), and whether it did.
    std::size_t FHeadMatched = 0;
    std::size_t FErrorMatched = std::string_view::npos;
    bool FSeenErrorLine = false;
    // FErrorMatched as the line being received began: an event line puts it back.
    std::size_t FErrorMatchedAtLineStart = std::string_view::npos;

    // Lines: an LF whose meaning the next byte decides (LF CR counts as CR LF, and the reply's
    // final LF CR ends no line), whether the last line end counted was a CR (whose LF then ends
    // nothing more), and whether the line being received has any content.
    bool FLfPending = false;
    bool FAfterCr = false;
    bool FLineHasContent = false;
    std::vector<std::string> FLines;
    std::string FLine;   // the line being received, decoded
    std::string FSpare;  // the last reply's longest line's storage

    // UTF-8: a sequence cut short by the end of a piece, waiting for the rest.
    char FHeld[4];
    std::size_t FHeldLength = 0;
    std::string FRepaired;

    Route FRoute = Route::kKeep;
    std::size_t FStreamedIndex = std::string_view::npos;
    bool FOtherLongLine = false;
    Streamed FStreamed = Streamed::kNothing;
    Streamed FTakenStreamed = Streamed::kNothing;
};

}  // namespace quorvell
