/*
 * Supplies file contents, paths and transfer keys. A file's bytes are either stored in a shared
 * string or computed from its size, so a large file costs no memory and reads the same on every
 * pass. TransferKeys maps random one-shot keys to pending transfers under one mutex, dropping old
 * keys on each Add or Take.
 */
#include "files.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace quorvell::sim {
namespace {

std::uint64_t SplitMix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15u;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    return x ^ (x >> 31);
}

}  // namespace

// Byte i of a file is byte i % 8 of a word mixed from the size's seed and i / 8, so any range
// gives what a whole read would, and files of equal size are equal: from 5, count 6 copies bytes 5
// to 7 of word 0, then bytes 0 to 2 of word 1.
void GeneratedFileBytes(std::uint64_t size, std::uint64_t from, char* into, std::size_t count) {
    const std::uint64_t seed = SplitMix(size);
    std::size_t done = 0;
    while (done < count) {
        const std::uint64_t at = from + done;
        const std::uint64_t word = SplitMix(seed ^ (at / 8));
        unsigned char bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(word >> (8 * i));
        const std::size_t offset = static_cast<std::size_t>(at % 8);
        const std::size_t n = std::min<std::size_t>(8 - offset, count - done);
        std::memcpy(into + done, bytes + offset, n);
        done += n;
    }
}

FileContent::FileContent(std::string bytes)
    : FBytes(std::make_shared<const std::string>(std::move(bytes))) {}

FileContent FileContent::Generated(std::uint64_t size) {
    FileContent content;
    content.FGeneratedSize = size;
    return content;
}

std::uint64_t FileContent::Size() const { return FBytes ? FBytes->size() : FGeneratedSize; }

void FileContent::ForEachPiece(std::uint64_t from, std::uint64_t count,
                               const std::function<void(std::string_view)>& sink) const {
    const std::uint64_t size = Size();
    if (from >= size) return;
    // from < size here, so end never passes size and the sum cannot overflow.
    const std::uint64_t end = from + std::min(count, size - from);
    if (FBytes) {
        for (std::uint64_t at = from; at < end;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, kPieceSize));
            sink(std::string_view(*FBytes).substr(static_cast<std::size_t>(at), n));
            at += n;
        }
        return;
    }
    // One buffer is reused for every generated piece, so a sink must copy any piece it keeps past
    // its own call.
    std::string piece(kPieceSize, '\0');
    for (std::uint64_t at = from; at < end;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, kPieceSize));
        GeneratedFileBytes(FGeneratedSize, at, piece.data(), n);
        sink(std::string_view(piece).substr(0, n));
        at += n;
    }
}

std::string FileContent::Bytes() const {
    std::string bytes;
    ForEachPiece(0, Size(), [&](std::string_view piece) { bytes += piece; });
    return bytes;
}

std::string FileEntry::Path() const {
    // The root is special-cased against a double slash: folder "/" gives "/a", folder "/x" gives
    // "/x/a".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string ParentFolder(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    // "/a" and a path with no slash both give "/"; "/x/a" gives "/x".
    if (slash == std::string_view::npos || slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::vector<std::string> HostileFileNames() {
    return {
        "..",
        ".",
        "up/../../escape.txt",
        "/etc-passwd",
        "back\\slash.txt",
        "ctl\x01\x1b[31mred.txt",
        "line\nbreak.txt",
        "CON",
        "nul.txt",
        "COM1.log",
        "LPT9",
        "a:b",
        "wild*?\"<>|.txt",
        "trailing-dot.",
        "trailing-blank ",
        std::string(300, 'x') + ".txt",
        std::string(100, 'x') + "\xc3\xa4\xc3\xb6\xc3\xbc" + std::string(150, 'y'),
    };
}

void TransferKeys::SetTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(FMutex);
    FTimeout = timeout;
}

std::pair<std::string, std::int64_t> TransferKeys::Add(PendingTransfer transfer) {
    static constexpr std::string_view kLetters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Each thread has its own generator, seeded once.
    thread_local std::mt19937_64 random{std::random_device{}()};
    const FtClock::time_point now = FtClock::now();
    std::lock_guard lock(FMutex);
    ForgetOld(now);
    std::string key;
    do {
        key.clear();
        for (std::size_t i = 0; i < kKeySize; ++i)
            key += kLetters[random() % kLetters.size()];
        // Every key holds a "/", which the reply escapes: a client must send the key unescaped.
        key[8] = '/';
    } while (FKeys.contains(key));
    const std::int64_t id = FNextId++;
    FKeys.emplace(key, Entry{std::move(transfer), now});
    return {key, id};
}

std::optional<PendingTransfer> TransferKeys::Take(std::string_view key) {
    const FtClock::time_point now = FtClock::now();
    std::lock_guard lock(FMutex);
    ForgetOld(now);
    const auto found = FKeys.find(key);
    if (found == FKeys.end()) return std::nullopt;
    PendingTransfer transfer = std::move(found->second.transfer);
    // Erasing makes a key good for one Take: a second Take, or one after the timeout, gives
    // nullopt.
    FKeys.erase(found);
    return transfer;
}

void TransferKeys::ForgetOld(FtClock::time_point now) {
    // Expiry is lazy and strict: an entry exactly FTimeout old stays, and a new SetTimeout applies
    // to existing entries at the next Add or Take.
    std::erase_if(FKeys, [&](const auto& entry) { return now - entry.second.created > FTimeout; });
}

}  // namespace quorvell::sim
