/*
 * Builds snapshot text that a deploy stores or a create sends, and streams it in bounded pieces. A
 * SnapshotText is either one owned or borrowed run of bytes, or a generated one: a head and a tail
 * held in memory around a body that is never stored, since it is the shared Block repeated.
 * ForEachPiece walks head, body and tail with one shared byte budget, so a caller can stop partway
 * through. FOwner keeps whatever memory FHead and FTail view alive across copies.
 */
#include "snapshot.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quorvell::sim {
namespace {

constexpr std::string_view kChannelNames[] = {
    "Lobby",
    "Empfang\\s–\\sBitte\\swarten",
    "Übungsraum\\s1",
    "雑談\\s☕",
    "Fußball\\s⚽",
    "Werkstatt\\s🔧",
    "Schach\\s♟",
    "한국어\\s모임",
    "中文角",
    "Ruheraum\\s😴",
    "Pfad\\s\\/srv\\/ts3",
    "A\\pB\\s\\\\\\sC",
    "Töpferei",
    "Sprachcafé\\s日本語",
    "AFK",
    "Musik\\s🎧\\s(Ü18)",
};

constexpr std::string_view kNicknames[] = {
    "Jürgen\\sGroß", "Zoë\\sWeiß",       "Søren\\sÆrø", "山田太郎",
    "김민수",        "Straßenkönig\\s🎧", "Nils\\s🚋",    "Björk",
};

// What the last section of a generated snapshot begins with; filler letters make up its size.
constexpr std::string_view kTailStart = "|channel_id=1 channel_description=";
constexpr std::string_view kFillerLetters =
    "QmFja3VwIGRlcyBTaW11bGF0b3JzIGb8ciBRdW9ydmVsbA0K+UHJ1ZnN0YW5k";

// The sections that generated snapshots repeat; each begins with "|", so a "|" marks the start
// of the next section.
const std::string& Block() {
    static const std::string block = [] {
        std::string b;
        // 48 channel sections with ids 2 to 49; every third is a root channel (pid 0), and each
        // other one's parent is the section just before it.
        for (std::size_t i = 0; i < 48; ++i) {
            const std::string id = std::to_string(i + 2);
            b.append("|channel_id=").append(id);
            b.append(" channel_pid=").append(i % 3 == 0 ? "0" : std::to_string(i + 1));
            b.append(" channel_order=").append(std::to_string(i));
            b.append(" channel_name=").append(kChannelNames[i % std::size(kChannelNames)]);
            b.append("\\s#").append(id);
            // Odd sections give channel_topic with no value, so both forms appear.
            b.append(i % 2 ? " channel_topic" : " channel_topic=Thema\\s\\p\\sTopic");
            b.append(" channel_description=Zeile\\s1\\nZeile\\s2\\t✓");
            b.append(" channel_flag_permanent=1 channel_codec=4 channel_codec_quality=6");
            b.append(" channel_maxclients=-1");
        }
        // 16 client sections follow the channels; each one's unique identifier differs only in its
        // last letter before "=".
        for (std::size_t i = 0; i < 16; ++i) {
            b.append("|client_database_id=").append(std::to_string(i + 2));
            b.append(" client_unique_identifier=dUlEIDAwMDAwMDAwMDAwMDAwMDAw").append(1, 'A' + i);
            b.append("= client_nickname=").append(kNicknames[i % std::size(kNicknames)]);
            b.append(" client_created=").append(std::to_string(1577836800 + 86400 * i));
            b.append(i % 4 ? " client_description" : " client_description=Stammgast");
        }
        return b;
    }();
    return block;
}

// The block repeated, so that a piece of kPieceSize that starts in its first copy is one range.
const std::string& Repeated() {
    static const std::string repeated = [] {
        std::string r;
        while (r.size() < SnapshotText::kPieceSize + Block().size()) r += Block();
        return r;
    }();
    return repeated;
}

// 27 base64 letters and "=", the same for the same seed.
std::string HashText(std::uint64_t seed) {
    constexpr std::string_view kBase64 =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string hash;
    for (int i = 0; i < 27; ++i) {
        // A linear congruential step; its top 6 bits pick the letter, so the same seed always
        // yields the same hash.
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        const char letter = kBase64[(seed >> 58) & 63];
        if (letter == '/')
            hash += "\\/";  // a slash stands escaped in a snapshot
        else
            hash += letter;
    }
    return hash + "=";
}

// Passes `bytes` on in pieces of at most kPieceSize and takes each from the budget `left`, which
// ForEachPiece shares across head, body and tail.
void Split(std::string_view bytes, std::uint64_t& left,
           const std::function<void(std::string_view)>& sink) {
    while (left > 0 && !bytes.empty()) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>({left, bytes.size(), SnapshotText::kPieceSize}));
        sink(bytes.substr(0, n));
        bytes.remove_prefix(n);
        left -= n;
    }
}

}  // namespace

SnapshotText::SnapshotText(std::string bytes) {
    // The string moves to the heap before FHead views it, so the view stays valid when this
    // SnapshotText is copied or moved.
    auto owned = std::make_shared<const std::string>(std::move(bytes));
    FHead = *owned;
    FOwner = std::move(owned);
}

// `owner` holds the memory `bytes` lies in, such as a command line kept by Session, so no copy is
// made.
SnapshotText::SnapshotText(std::shared_ptr<const void> owner, std::string_view bytes)
    : FOwner(std::move(owner)), FHead(bytes) {}

SnapshotText SnapshotText::Generated(std::uint64_t size) {
    if (size < kMinGeneratedSize)
        throw std::invalid_argument("a generated snapshot needs at least " +
                                    std::to_string(kMinGeneratedSize) + " bytes");
    std::string head = "hash=" + HashText(size) + "|virtualserver_name=Generiert\\s(" +
                       std::to_string(size) +
                       "\\sBytes)\\s🎧 virtualserver_welcomemessage=Grüße\\saus\\sdem\\sSimulator "
                       "virtualserver_maxclients=32 virtualserver_password";
    // The body ends where a section of the block ends; the tail's filler makes up the rest.
    const std::uint64_t room = size - head.size() - kTailStart.size();
    const std::string& block = Block();
    // The block begins with "|", so rfind never gives npos: it finds the start of the last section
    // at or before the remainder. With a remainder of 0 it returns 0 and the body is whole blocks
    // only.
    const std::size_t sectionEnd = block.rfind('|', static_cast<std::size_t>(room % block.size()));
    // bodySize never exceeds room, so the tail is at least kTailStart long and begins a fresh
    // section.
    const std::uint64_t bodySize = room / block.size() * block.size() + sectionEnd;
    std::string tail(kTailStart);
    // Filler letters cycle by tail position until head, body and tail add up to exactly `size`.
    while (tail.size() < size - head.size() - bodySize)
        tail += kFillerLetters[tail.size() % kFillerLetters.size()];
    // Head and tail share one owner so FHead and FTail stay valid in every copy.
    const auto owned = std::make_shared<const std::pair<std::string, std::string>>(std::move(head),
                                                                                   std::move(tail));
    SnapshotText text;
    text.FHead = owned->first;
    text.FBodySize = bodySize;
    text.FTail = owned->second;
    text.FOwner = owned;
    return text;
}

std::uint64_t SnapshotText::Size() const { return FHead.size() + FBodySize + FTail.size(); }

void SnapshotText::ForEachPiece(std::uint64_t limit,
                                const std::function<void(std::string_view)>& sink) const {
    // A limit above Size is capped, so a caller may pass any value to mean everything.
    std::uint64_t left = std::min(limit, Size());
    Split(FHead, left, sink);
    const std::size_t blockSize = Block().size();
    for (std::uint64_t at = 0; at < FBodySize && left > 0;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>({left, FBodySize - at, kPieceSize}));
        // Body byte `at` equals Block byte `at % blockSize`, so each piece is a view into Repeated
        // and never a copy.
        sink(std::string_view(Repeated()).substr(static_cast<std::size_t>(at % blockSize), n));
        at += n;
        left -= n;
    }
    Split(FTail, left, sink);
}

std::string SnapshotText::Text() const {
    std::string text;
    // Reserving the full size up front means the pieces are appended without regrowth.
    text.reserve(static_cast<std::size_t>(Size()));
    ForEachPiece(Size(), [&](std::string_view piece) { text += piece; });
    return text;
}

std::string_view EndlessPiece() {
    // A view into static storage, valid for the whole run, whose bytes continue the block's
    // pattern.
    return std::string_view(Repeated()).substr(0, SnapshotText::kPieceSize);
}

}  // namespace quorvell::sim
