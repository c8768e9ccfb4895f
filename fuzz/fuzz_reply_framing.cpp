// Properties of reply framing, on any byte stream cut into any pieces:
// - the scanner finds the end of each reply exactly where the byte-at-a-time rule finds it (the
//   buffer ends with LF CR and begins with "error " or holds LF CR "error"), however the bytes
//   are cut, and the bytes after a reply start the next one;
// - a complete reply splits into the lines that the plain rule gives: final LF CR dropped, every
//   LF CR, CR LF, lone CR and lone LF ends a line, a trailing line end adds no empty line;
// - a reply decoded from ill-formed UTF-8 splits only where the raw bytes had line breaks;
// - the reply reader, fed the stream in any pieces, ends each reply where the rule does and gives
//   the lines of the whole reply decoded and split at once; streaming the long line to a sink
//   gives the same bytes as keeping it, and the other lines unchanged;
// - event lines ("notify..." ended by LF CR) put before a reply, or behind any LF CR inside it,
//   leave the reply's end and lines as they were and come out whole, decoded and in order.
// The framing properties hold for streams without events: a line that begins with "notify" in
// the raw input is made an ordinary line first, and events are put in where a server sends them.
#include <codec.h>
#include <framing_oracle.h>
#include <reply_reader.h>

#include "fuzz_support.h"

namespace {

using quorvell::fuzz::Require;

// The rule applied after each byte, as a reply was once read one byte at a time.
std::size_t CompleteLengthByteByByte(std::string_view stream) {
    std::string buffer;
    bool holdsErrorAfterLineEnd = false;
    for (char c : stream) {
        buffer += c;
        const std::size_t n = buffer.size();
        if (n >= 7 && buffer.compare(n - 7, 7, "\n\rerror") == 0) holdsErrorAfterLineEnd = true;
        if (n < 2 || buffer[n - 2] != '\n' || buffer[n - 1] != '\r') continue;
        if (buffer.compare(0, 6, "error ") == 0 || holdsErrorAfterLineEnd) return n;
    }
    return 0;
}

std::vector<std::string> SplitPlainly(std::string text) {
    text.resize(text.size() >= 2 ? text.size() - 2 : 0);
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\n' && text[i + 1] == '\r') {
            text[i] = '\r';
            text[i + 1] = '\n';
            ++i;
        }
    std::vector<std::string> lines;
    std::string current;
    bool open = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(current);
            current.clear();
            open = false;
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            current += c;
            open = true;
        }
    }
    if (open) lines.push_back(current);
    return lines;
}

std::size_t CountBreaks(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += c == '\r' || c == '\n';
    return n;
}

struct ReaderResult {
    std::vector<std::string> lines;
    std::string streamed;
    quorvell::ReplyReader::Streamed which;
    std::vector<std::string> events;
};

// A line that begins with "notify" is an event to the reader; the raw input's are made ordinary.
std::string WithoutEvents(std::string_view raw) {
    std::string stream(raw);
    for (std::size_t at = 0; (at = stream.find("notify", at)) != std::string::npos; ++at)
        if (at == 0 || stream[at - 1] == '\r' || stream[at - 1] == '\n') stream[at] = 'N';
    return stream;
}

// Event lines as servers send them: escapes, umlauts, emoji, several entries, and one that is
// not valid UTF-8.
constexpr std::string_view kEventLines[] = {
    "notifytextmessage targetmode=3 msg=Gr\xc3\xbc\xc3\x9f\\sGott\\s\xf0\x9f\x98\x80 invokerid=7",
    "notifycliententerview cfid=0 ctid=1 clid=5 client_nickname=J\xc3\xb6rg|clid=6",
    "notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=Verbindung\\sgetrennt clid=5",
    "notifyserveredited",
    "notify\xff\xc3 cut",
};

// Puts an event before the reply and behind each LF CR inside it, as `choice` picks.
std::string WithEvents(std::string_view reply, std::uint32_t choice,
                       std::vector<std::string>& events) {
    const auto pick = [&choice, &events](std::string& out) {
        choice = choice * 1103515245u + 12345u;
        const std::uint32_t r = (choice >> 16) & 0x7FFF;
        if (r % 3 != 0) return;
        const std::string_view line = kEventLines[r % std::size(kEventLines)];
        events.push_back(quorvell::DecodeUtf8(std::string(line)));
        out.append(line).append("\n\r");
    };
    std::string out;
    pick(out);
    for (std::size_t i = 0; i < reply.size(); ++i) {
        out += reply[i];
        if (i >= 1 && i + 1 < reply.size() && reply[i - 1] == '\n' && reply[i] == '\r') pick(out);
    }
    return out;
}

// Reads one reply from the head of `stream`, fed in the chunker's pieces (what a reply does not
// use stays in the reader, so only its bytes are fed here), with or without a sink.
ReaderResult ReadOne(std::string_view reply, quorvell::fuzz::Chunker& chunker,
                     std::size_t streamAfter, bool streaming) {
    ReaderResult result;
    const quorvell::ReplyReader::Sink sink = [&](std::string_view piece) {
        Require(!piece.empty(), "the sink gets no empty piece");
        result.streamed += piece;
    };
    quorvell::ReplyReader reader(nullptr, streamAfter);
    reader.Begin(0, streaming ? &sink : nullptr);
    for (std::size_t at = 0; at < reply.size();) {
        Require(!reader.Complete(), "the reader does not end a reply early");
        const std::size_t n = std::min(chunker.Next(), reply.size() - at);
        reader.Feed(reply.substr(at, n));
        at += n;
    }
    Require(reader.Complete(), "the reader ends the reply where the rule does");
    reader.TakeLines(result.lines);
    result.which = reader.StreamedLine();
    for (std::string event; reader.Events().Pop(event);) result.events.push_back(event);
    return result;
}

// Lines are streamed past a short length here, so that inputs of fuzzing size stream too.
// `fed` is `reply` with `events` put in; the reader must give the lines of `reply` alone.
void CheckReader(std::string_view reply, std::string_view fed,
                 const std::vector<std::string>& events, quorvell::fuzz::Chunker& chunker,
                 std::size_t streamAfter) {
    using Streamed = quorvell::ReplyReader::Streamed;
    const auto whole = quorvell::SplitReplyLines(quorvell::DecodeUtf8(std::string(reply)));
    const ReaderResult kept = ReadOne(fed, chunker, streamAfter, false);
    Require(kept.lines == whole, "the reader's lines are those of the whole reply");
    Require(kept.which == Streamed::kNothing, "without a sink nothing is streamed");
    Require(kept.events == events, "events come out whole and in order");

    const ReaderResult streamed = ReadOne(fed, chunker, streamAfter, true);
    Require(streamed.events == events, "streaming leaves events whole");
    Require(streamed.lines.size() == whole.size(), "streaming keeps the number of lines");
    std::size_t emptied = 0, match = whole.size();
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (streamed.lines[i] == whole[i]) continue;
        Require(streamed.lines[i].empty(), "a line is kept whole or not at all");
        if (emptied++ == 0) match = i;
    }
    switch (streamed.which) {
        case Streamed::kNothing:
            Require(emptied == 0 && streamed.streamed.empty(), "nothing streamed, nothing missing");
            break;
        case Streamed::kDataLine:
            Require(whole.size() >= 2 && (emptied == 0 || match == whole.size() - 2),
                    "the streamed line is the data line");
            Require(streamed.streamed == whole[whole.size() - 2],
                    "the streamed pieces are the data line");
            break;
        case Streamed::kOtherLine:
            Require(streamed.streamed.size() > streamAfter, "only a long line is streamed");
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvell::fuzz::Input input(data, size);
    const std::uint8_t seed = input.Byte();
    quorvell::fuzz::Chunker chunker(seed);
    const std::size_t streamAfter = 5 + seed % 64;
    const std::uint32_t eventChoice = input.Byte();
    const std::string eventFree = WithoutEvents(input.Rest());
    std::string_view stream = eventFree;

    // Replies follow one another as on a connection: what is left after one is the next's head.
    for (int reply = 0; reply < 8; ++reply) {
        const std::size_t expected = CompleteLengthByteByByte(stream);
        quorvell::ReplyScanner scanner;
        std::string buffer;
        std::size_t complete = 0;
        while (complete == 0 && buffer.size() < stream.size()) {
            buffer.append(stream.substr(buffer.size(), chunker.Next()));
            complete = scanner.Scan(buffer);
        }
        Require(complete == expected,
                "the scanner ends a reply where the byte-at-a-time rule does");
        if (complete == 0) break;

        const std::string raw(stream.substr(0, complete));
        Require(quorvell::SplitReplyLines(raw) == SplitPlainly(raw),
                "a reply splits into the lines of the plain rule");
        CheckReader(raw, raw, {}, chunker, streamAfter);
        std::vector<std::string> events;
        const std::string fed = WithEvents(raw, eventChoice + reply, events);
        CheckReader(raw, fed, events, chunker, streamAfter);
        const std::string decoded = quorvell::DecodeUtf8(raw);
        Require(CountBreaks(decoded) == CountBreaks(raw),
                "decoding adds and removes no line break");
        Require(quorvell::SplitReplyLines(decoded).size() == SplitPlainly(raw).size(),
                "decoding never changes the number of lines");
        stream.remove_prefix(complete);
    }
    return 0;
}
