#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "atomic_file.h"
#include "sha256.h"
#include "snapshot_check.h"

namespace hulmaris {

// What the server handed over is no snapshot: the reason, in the words of a file check ("ist
// leer: kein Snapshot darin").
class NotASnapshot : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes a snapshot file from the snapshot handed over in pieces, never holding it whole: the
// UTF-8 byte-order mark, the snapshot, CR LF. The bytes go to a temporary file in the same folder
// that Commit flushes to disk and renames over `path`, so a failure never leaves a truncated file
// where a good one was; a writer dropped before Commit leaves nothing. As the bytes pass they are
// hashed and checked as verify checks a file; Commit puts only a real snapshot in place and
// throws NotASnapshot for anything else (an empty one, one without a snapshot's form), leaving
// nothing. File failures throw std::filesystem::filesystem_error.
class SnapshotFileWriter {
public:
    // Small pieces are gathered into writes of `writeBytes`: fewer, larger writes are faster.
    static constexpr std::size_t kWriteBytes = 1 << 20;

    explicit SnapshotFileWriter(const std::filesystem::path& path,
                                std::size_t writeBytes = kWriteBytes);
    void Append(std::string_view piece);
    // Returns the SHA-256 of the file's bytes, as 64 lowercase hex digits.
    std::string Commit();

private:
    void Put(std::string_view bytes);
    void WriteGathered();

    AtomicFile FFile;
    SnapshotScanner FScanner;
    std::unique_ptr<char[]> FGathered;
    std::size_t FGatheredBytes = 0;
    std::size_t FWriteBytes;
    bool FHoldsSnapshot = false;
};

// Hands the file's bytes to `take` in order, in chunks of at most a few hundred KiB. Failures
// throw std::filesystem::filesystem_error.
void ReadInChunks(const std::filesystem::path& path,
                  const std::function<void(std::string_view)>& take);

// The SHA-256 of a file's bytes.
std::string Sha256OfFile(const std::filesystem::path& path);

// Bytes `begin` to `end` of a checked file (the snapshot without its mark and line end), as a
// stream: a file that no longer holds them all makes a read throw
// std::filesystem::filesystem_error. It can be wound back (seekg, positions from `begin`), so a
// refused deploy can be sent again.
class SnapshotSource : public std::istream {
public:
    SnapshotSource(const std::filesystem::path& path, std::uint64_t begin, std::uint64_t end);
    ~SnapshotSource() override;

private:
    class Buffer;
    std::unique_ptr<Buffer> FBuffer;
};

}  // namespace hulmaris
