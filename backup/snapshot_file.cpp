#include "snapshot_file.h"

#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>

namespace hulmaris {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kChunkBytes = 256 * 1024;

}  // namespace

SnapshotFileWriter::SnapshotFileWriter(const std::filesystem::path& path)
    : FFile(path, "snapshot file") {
    Put(kByteOrderMark);
}

void SnapshotFileWriter::Put(std::string_view bytes) {
    FFile.Write(bytes);
    FHash.Update(bytes);
}

void SnapshotFileWriter::Append(std::string_view piece) {
    if (piece.empty()) return;
    Put(piece);
    FHoldsSnapshot = true;
}

std::string SnapshotFileWriter::Commit() {
    if (FHoldsSnapshot) Put(kLineEnd);
    FFile.Commit();
    return FHash.Finish();
}

std::string WriteSnapshotFile(const std::filesystem::path& path, std::string_view snapshot) {
    SnapshotFileWriter writer(path);
    writer.Append(snapshot);
    return writer.Commit();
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
