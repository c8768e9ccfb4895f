#include "snapshot_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

namespace hulmaris {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kChunkBytes = 256 * 1024;

}  // namespace

SnapshotFileWriter::SnapshotFileWriter(const std::filesystem::path& path, std::size_t writeBytes)
    : FFile(
          path, "snapshot file", [this](std::string_view bytes) { FScanner.Feed(bytes); },
          writeBytes) {
    FFile.Append(kByteOrderMark);
}

void SnapshotFileWriter::Append(std::string_view piece) {
    if (piece.empty()) return;
    FFile.Append(piece);
    FHoldsSnapshot = true;
}

// Judged before the last write, the flush and the rename.
std::string SnapshotFileWriter::Commit() {
    if (FHoldsSnapshot) FFile.Append(kLineEnd);
    FFile.Drain();
    const SnapshotScan scan = FScanner.Finish();
    if (auto fault = SnapshotFileFault(scan)) throw NotASnapshot(*fault);
    FFile.Commit();
    return scan.sha256;
}

namespace {

std::ifstream OpenToRead(const std::filesystem::path& path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::filesystem::filesystem_error("cannot open", path,
                                                std::error_code(errno, std::generic_category()));
    return in;
}

std::filesystem::filesystem_error ReadFailure(const std::filesystem::path& path) {
    return std::filesystem::filesystem_error("cannot read", path,
                                             std::make_error_code(std::errc::io_error));
}

// Reads `in` to its end in this thread while `work` runs on the bytes read in a second one.
void ReadThrough(std::istream& in, const std::filesystem::path& path, PieceWorker::Work work) {
    PieceWorker worker(std::move(work), kChunkBytes);
    while (in) {
        char* buffer = worker.Take();
        in.read(buffer, static_cast<std::streamsize>(kChunkBytes));
        worker.Hand(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) throw ReadFailure(path);
    worker.Finish();
}

}  // namespace

void ReadInChunks(const std::filesystem::path& path,
                  const std::function<void(std::string_view)>& take) {
    std::ifstream in = OpenToRead(path);
    const auto chunk = std::make_unique<char[]>(kChunkBytes);
    while (in) {
        in.read(chunk.get(), static_cast<std::streamsize>(kChunkBytes));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got > 0) take(std::string_view(chunk.get(), got));
    }
    if (in.bad()) throw ReadFailure(path);
}

std::string Sha256OfFile(const std::filesystem::path& path) {
    Sha256 hash;
    std::ifstream in = OpenToRead(path);
    ReadThrough(in, path, [&](std::string_view bytes) { hash.Update(bytes); });
    return hash.Finish();
}

SnapshotScan ScanSnapshotFile(const std::filesystem::path& path) {
    SnapshotScanner scanner;
    std::ifstream in = OpenToRead(path);
    ReadThrough(in, path, [&](std::string_view bytes) { scanner.Feed(bytes); });
    return scanner.Finish();
}

class CheckedSnapshotFile::Buffer : public std::streambuf {
public:
    explicit Buffer(const std::filesystem::path& path)
        : FPath(path), FIn(OpenToRead(path)),
          FData(std::make_unique_for_overwrite<char[]>(kChunkBytes)) {
        SnapshotScanner scanner;
        ReadThrough(FIn, path, [&](std::string_view bytes) { scanner.Feed(bytes); });
        FScan = scanner.Finish();
        FSize = FScan.end - FScan.begin;
        Rewind(0);
    }

    const SnapshotScan& Scan() const { return FScan; }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (FLeft == 0) return traits_type::eof();
        const auto got = ReadSnapshot(FData.get(), kChunkBytes);
        setg(FData.get(), FData.get(), FData.get() + got);
        return traits_type::to_int_type(*gptr());
    }

    // A read of many bytes goes from the file straight into the reader's memory, not through
    // FData: what FData holds first, then the rest.
    std::streamsize xsgetn(char* into, std::streamsize count) override {
        const auto held = std::min<std::streamsize>(count, egptr() - gptr());
        if (held > 0) {
            std::memcpy(into, gptr(), static_cast<std::size_t>(held));
            setg(eback(), gptr() + held, egptr());
        }
        std::streamsize got = std::max<std::streamsize>(held, 0);
        while (got < count && FLeft > 0)
            got += ReadSnapshot(into + got, static_cast<std::uint64_t>(count - got));
        return got;
    }

    // Positions count from the snapshot's first byte. A deploy the server refused for flooding is
    // sent again from the start, so the stream must be able to go back there.
    pos_type seekoff(off_type offset, std::ios_base::seekdir from,
                     std::ios_base::openmode which) override {
        const auto here = static_cast<off_type>(FSize - FLeft) - (egptr() - gptr());
        if (from == std::ios_base::cur && offset == 0) return pos_type(here);  // tellg
        const off_type base = from == std::ios_base::beg   ? 0
                              : from == std::ios_base::cur ? here
                                                           : static_cast<off_type>(FSize);
        return seekpos(pos_type(base + offset), which);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        const auto at = static_cast<off_type>(position);
        if (!(which & std::ios_base::in) || at < 0 || at > static_cast<off_type>(FSize))
            return pos_type(off_type(-1));
        Rewind(static_cast<std::uint64_t>(at));
        return position;
    }

private:
    std::filesystem::filesystem_error ReadFailure() const {
        return std::filesystem::filesystem_error("cannot read", FPath,
                                                 std::make_error_code(std::errc::io_error));
    }
    SnapshotFileChanged Changed() const {
        return SnapshotFileChanged("the file changed after its check");
    }

    // Back to the file's start with a fresh hash, then forward to `at` bytes into the snapshot,
    // hashing what is passed over: the hash always covers the file from its first byte.
    void Rewind(std::uint64_t at) {
        FIn.clear();
        if (!FIn.seekg(0)) throw ReadFailure();
        FHash = std::make_unique<Sha256>();
        setg(nullptr, nullptr, nullptr);
        char mark[3];
        ReadExactly(mark, FScan.begin);
        FHash->Update({mark, static_cast<std::size_t>(FScan.begin)});
        FLeft = FSize;
        for (std::uint64_t passed = 0; passed < at;)
            passed += static_cast<std::uint64_t>(
                ReadSnapshot(FData.get(), std::min<std::uint64_t>(kChunkBytes, at - passed)));
    }

    void ReadExactly(char* into, std::uint64_t count) {
        FIn.read(into, static_cast<std::streamsize>(count));
        if (FIn.bad()) throw ReadFailure();
        if (static_cast<std::uint64_t>(FIn.gcount()) != count) throw Changed();
    }

    // The next bytes of the snapshot, hashed. The read that reaches the snapshot's end returns
    // only when the whole file is still the one scanned.
    std::streamsize ReadSnapshot(char* into, std::uint64_t most) {
        const std::uint64_t want = std::min(FLeft, most);
        ReadExactly(into, want);
        FHash->Update({into, static_cast<std::size_t>(want)});
        FLeft -= want;
        if (FLeft == 0) CheckTheRest();
        return static_cast<std::streamsize>(want);
    }

    // The line end scanned, and then the file's end: one byte more means the file grew.
    void CheckTheRest() {
        char rest[3];
        FIn.read(rest, sizeof rest);
        if (FIn.bad()) throw ReadFailure();
        const auto got = static_cast<std::size_t>(FIn.gcount());
        FHash->Update({rest, got});
        if (got != FScan.lineEndBytes || FHash->Finish() != FScan.sha256) throw Changed();
    }

    std::filesystem::path FPath;
    std::ifstream FIn;
    SnapshotScan FScan;
    std::uint64_t FSize = 0;  // the snapshot's bytes
    std::uint64_t FLeft = 0;  // of them still to read
    std::unique_ptr<Sha256> FHash;
    std::unique_ptr<char[]> FData;
};

CheckedSnapshotFile::CheckedSnapshotFile(const std::filesystem::path& path)
    : std::istream(nullptr), FBuffer(std::make_unique<Buffer>(path)) {
    rdbuf(FBuffer.get());
    // A failure of the buffer (SnapshotFileChanged among them) reaches the reader as it is.
    exceptions(std::ios::badbit);
}

CheckedSnapshotFile::~CheckedSnapshotFile() = default;

const SnapshotScan& CheckedSnapshotFile::Scan() const { return FBuffer->Scan(); }

}  // namespace hulmaris
