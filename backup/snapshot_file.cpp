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
    : FFile(path, "snapshot file"),
      FGathered(std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(writeBytes, 1))),
      FWriteBytes(std::max<std::size_t>(writeBytes, 1)) {
    Put(kByteOrderMark);
}

// A piece at least as large as a write goes out as it is, without a copy.
void SnapshotFileWriter::Put(std::string_view bytes) {
    FHash.Update(bytes);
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
    WriteGathered();
    FFile.Commit();
    return FHash.Finish();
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

}  // namespace hulmaris
