#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "atomic_file.h"
#include "piece_worker.h"
#include "sha256.h"

namespace hulmaris {

// Writes a file from bytes handed over in pieces, never holding it whole: the pieces are gathered
// into writes of `writeBytes` to an AtomicFile (a failure leaves nothing, Commit puts the file in
// place), and `work` sees every byte in a second thread (PieceWorker) while this one goes on
// receiving and writing. Failures of the file throw std::filesystem::filesystem_error naming
// `kind`; a failure of `work` is thrown as it is, by the Append or Drain that finds it.
class PipedFileWriter {
public:
    // Small enough that a buffer is still in the processor's cache when the second thread works
    // on it and the first writes it, large enough that a write costs little.
    static constexpr std::size_t kWriteBytes = 256 * 1024;

    PipedFileWriter(const std::filesystem::path& path, std::string kind, PieceWorker::Work work,
                    std::size_t writeBytes = kWriteBytes);
    void Append(std::string_view bytes);
    // Waits until `work` has seen every byte, so its result can be judged before Commit. No
    // Append may follow.
    void Drain();
    // Writes what is left, flushes the file to disk and renames it into place. After Drain.
    void Commit(AtomicFile::FolderSync folderSync = AtomicFile::FolderSync::kNow);

private:
    AtomicFile FFile;
    PieceWorker FWorker;
    char* FBuffer = nullptr;  // being filled
    std::size_t FFilled = 0;
};

// A file of plain bytes written as PipedFileWriter writes it, hashed in the second thread.
class HashedFileWriter {
public:
    HashedFileWriter(const std::filesystem::path& path, std::string kind,
                     std::size_t writeBytes = PipedFileWriter::kWriteBytes);
    void Append(std::string_view bytes) { FFile.Append(bytes); }
    // Puts the file in place and returns the SHA-256 of its bytes, as 64 lowercase hex digits.
    std::string Commit();

    // Commit in two steps, for a caller that puts files in place on another thread: Finish
    // returns the SHA-256 once every byte is hashed (no Append after it); Place then puts the
    // file in place, from any one thread.
    std::string Finish();
    void Place(AtomicFile::FolderSync folderSync);

private:
    Sha256 FHash;
    PipedFileWriter FFile;  // after FHash, which its second thread feeds
};

}  // namespace hulmaris
