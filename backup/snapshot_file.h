#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "piped_file.h"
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
// hashed and checked as verify checks a file, in a second thread while this one goes on receiving
// and writing (PipedFileWriter); Commit puts only a real snapshot in place and throws NotASnapshot
// for anything else (an empty one, one without a snapshot's form), leaving nothing. File failures
// throw std::filesystem::filesystem_error.
class SnapshotFileWriter {
public:
    // Small pieces are gathered into writes of `writeBytes`: fewer, larger writes are faster.
    static constexpr std::size_t kWriteBytes = PipedFileWriter::kWriteBytes;

    explicit SnapshotFileWriter(const std::filesystem::path& path,
                                std::size_t writeBytes = kWriteBytes);
    void Append(std::string_view piece);
    // Returns the SHA-256 of the file's bytes, as 64 lowercase hex digits.
    std::string Commit();

private:
    SnapshotScanner FScanner;
    PipedFileWriter FFile;  // after FScanner, which its second thread feeds
    bool FHoldsSnapshot = false;
};

// Hands the file's bytes to `take` in order, in chunks of at most a few hundred KiB. Failures
// throw std::filesystem::filesystem_error.
void ReadInChunks(const std::filesystem::path& path,
                  const std::function<void(std::string_view)>& take);

// The SHA-256 of a file's bytes.
std::string Sha256OfFile(const std::filesystem::path& path);

// Scans a snapshot file whole, as restore and verify judge it.
SnapshotScan ScanSnapshotFile(const std::filesystem::path& path);

// The file no longer holds the bytes its check saw: the stream stopped before its end.
class SnapshotFileChanged : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A snapshot file opened once, for a restore: scanned whole when opened, then read by the deploy
// as a stream of the snapshot's bytes (the file less its byte-order mark and final line end) from
// the same open file, never by name again. The stream hashes every byte it reads; on reaching the
// snapshot's end it reads the rest of the file too and compares the hash of the whole with the
// scan's. If the file no longer holds exactly the scanned bytes (changed in place, cut short,
// grown), the read that reaches the end throws SnapshotFileChanged instead of returning, so a
// sender that writes its line end only after the stream's end never completes the command.
// The stream can be wound back (seekg, positions from the snapshot's first byte) and hashes
// afresh from the file's start each time, so a refused deploy sent again is checked again.
class CheckedSnapshotFile : public std::istream {
public:
    // Failures to open or read throw std::filesystem::filesystem_error.
    explicit CheckedSnapshotFile(const std::filesystem::path& path);
    ~CheckedSnapshotFile() override;

    const SnapshotScan& Scan() const;

private:
    class Buffer;
    std::unique_ptr<Buffer> FBuffer;
};

}  // namespace hulmaris
