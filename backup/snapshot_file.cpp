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
constexpr std::size_t kSourceChunkBytes = 256 * 1024;

}  // namespace

SnapshotFileWriter::SnapshotFileWriter(const std::filesystem::path& path, std::size_t writeBytes)
    : FFile(path, "snapshot file"),
      FGathered(std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(writeBytes, 1))),
      FWriteBytes(std::max<std::size_t>(writeBytes, 1)) {
    Put(kByteOrderMark);
}

// A piece at least as large as a write goes out as it is, without a copy.
void SnapshotFileWriter::Put(std::string_view bytes) {
    FScanner.Feed(bytes);
    if (FGatheredBytes + bytes.size() > FWriteBytes) WriteGathered();
    if (bytes.size() >= FWriteBytes) {
        FFile.Write(bytes);
        return;
    }
    std::memcpy(FGathered.get() + FGatheredBytes, bytes.data(), bytes.size());
    FGatheredBytes += bytes.size();
}

void SnapshotFileWriter::WriteGathered() {
    FFile.Write({FGathered.get(), FGatheredBytes});
    FGatheredBytes = 0;
}

void SnapshotFileWriter::Append(std::string_view piece) {
    if (piece.empty()) return;
    Put(piece);
    FHoldsSnapshot = true;
}

std::string SnapshotFileWriter::Commit() {
    if (FHoldsSnapshot) Put(kLineEnd);
    const SnapshotScan scan = FScanner.Finish();
    if (auto fault = SnapshotFileFault(scan)) throw NotASnapshot(*fault);
    WriteGathered();
    FFile.Commit();
    return scan.sha256;
}

void ReadInChunks(const std::filesystem::path& path,
                  const std::function<void(std::string_view)>& take) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::filesystem::filesystem_error("cannot open", path,
                                                std::error_code(errno, std::generic_category()));
    const auto chunk = std::make_unique<char[]>(kChunkBytes);
    while (in) {
        in.read(chunk.get(), static_cast<std::streamsize>(kChunkBytes));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got > 0) take(std::string_view(chunk.get(), got));
    }
    if (in.bad())
        throw std::filesystem::filesystem_error("cannot read", path,
                                                std::make_error_code(std::errc::io_error));
}

std::string Sha256OfFile(const std::filesystem::path& path) {
    Sha256 hash;
    ReadInChunks(path, [&](std::string_view bytes) { hash.Update(bytes); });
    return hash.Finish();
}

// Reads the snapshot's byte range in chunks; the file may have changed since its check, so a
// short read is an error, never a silently shorter snapshot.
class SnapshotSource::Buffer : public std::streambuf {
public:
    Buffer(const std::filesystem::path& path, std::uint64_t begin, std::uint64_t end)
        : FPath(path),
          FIn(path, std::ios::binary),
          FBegin(begin),
          FSize(end - begin),
          FLeft(FSize),
          FData(std::make_unique_for_overwrite<char[]>(kSourceChunkBytes)) {
        if (!FIn || !FIn.seekg(static_cast<std::streamoff>(begin)))
            throw std::filesystem::filesystem_error("cannot open", path,
                                                    std::make_error_code(std::errc::io_error));
    }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (FLeft == 0) return traits_type::eof();
        const auto got = ReadFromFile(FData.get(), kSourceChunkBytes);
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
            got += ReadFromFile(into + got, static_cast<std::uint64_t>(count - got));
        return got;
    }

    // Positions count from the snapshot's first byte. A deploy the server refused for flooding is
    // sent again from the start, so the stream must be able to go back there.
    pos_type seekoff(off_type offset, std::ios_base::seekdir from,
                     std::ios_base::openmode which) override {
        const auto here = static_cast<off_type>(FSize - FLeft) - (egptr() - gptr());
        const off_type base = from == std::ios_base::beg   ? 0
                              : from == std::ios_base::cur ? here
                                                           : static_cast<off_type>(FSize);
        if (from == std::ios_base::cur && offset == 0) return pos_type(here);  // tellg
        return seekpos(pos_type(base + offset), which);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        const auto at = static_cast<off_type>(position);
        if (!(which & std::ios_base::in) || at < 0 || at > static_cast<off_type>(FSize))
            return pos_type(off_type(-1));
        FIn.clear();
        if (!FIn.seekg(static_cast<std::streamoff>(FBegin) + at)) return pos_type(off_type(-1));
        FLeft = FSize - static_cast<std::uint64_t>(at);
        setg(nullptr, nullptr, nullptr);
        return position;
    }

private:
    std::streamsize ReadFromFile(char* into, std::uint64_t most) {
        const auto want = static_cast<std::streamsize>(std::min(FLeft, most));
        FIn.read(into, want);
        if (FIn.gcount() != want)
            throw std::filesystem::filesystem_error("the snapshot file changed after its check",
                                                    FPath,
                                                    std::make_error_code(std::errc::io_error));
        FLeft -= static_cast<std::uint64_t>(want);
        return want;
    }

    std::filesystem::path FPath;
    std::ifstream FIn;
    std::uint64_t FBegin;  // where the snapshot starts in the file
    std::uint64_t FSize;
    std::uint64_t FLeft;
    std::unique_ptr<char[]> FData;
};

SnapshotSource::SnapshotSource(const std::filesystem::path& path, std::uint64_t begin,
                               std::uint64_t end)
    : std::istream(nullptr), FBuffer(std::make_unique<Buffer>(path, begin, end)) {
    rdbuf(FBuffer.get());
    exceptions(std::ios::badbit);
}

SnapshotSource::~SnapshotSource() = default;

}  // namespace hulmaris
