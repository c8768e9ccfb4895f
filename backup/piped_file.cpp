#include "piped_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace hulmaris {

PipedFileWriter::PipedFileWriter(const std::filesystem::path& path, std::string kind,
                                 PieceWorker::Work work, std::size_t writeBytes)
    : FFile(path, std::move(kind)), FWorker(std::move(work), writeBytes) {}

// A full buffer goes to the work first, so that the work and the write run side by side.
void PipedFileWriter::Append(std::string_view bytes) {
    while (!bytes.empty()) {
        if (!FBuffer) FBuffer = FWorker.Take();
        const std::size_t n = std::min(bytes.size(), FWorker.BufferBytes() - FFilled);
        std::memcpy(FBuffer + FFilled, bytes.data(), n);
        FFilled += n;
        bytes.remove_prefix(n);
        if (FFilled == FWorker.BufferBytes()) {
            FWorker.Hand(FBuffer, FFilled);
            FFile.Write({FBuffer, FFilled});
            FBuffer = nullptr;
            FFilled = 0;
        }
    }
}

// The last bytes are handed to the work but written only by Commit, so that bytes the caller
// refuses after Drain are not written at all.
void PipedFileWriter::Drain() {
    if (FBuffer) FWorker.Hand(FBuffer, FFilled);
    FWorker.Finish();
}

// FBuffer is still readable: the worker hands out no buffer after Finish.
void PipedFileWriter::Commit(AtomicFile::FolderSync folderSync) {
    if (FBuffer) FFile.Write({FBuffer, FFilled});
    FBuffer = nullptr;
    FFilled = 0;
    FFile.Commit(folderSync);
}

HashedFileWriter::HashedFileWriter(const std::filesystem::path& path, std::string kind,
                                   std::size_t writeBytes)
    : FFile(path, std::move(kind), [this](std::string_view bytes) { FHash.Update(bytes); },
            writeBytes) {}

std::string HashedFileWriter::Commit() {
    std::string sha256 = Finish();
    Place(AtomicFile::FolderSync::kNow);
    return sha256;
}

std::string HashedFileWriter::Finish() {
    FFile.Drain();
    return FHash.Finish();
}

void HashedFileWriter::Place(AtomicFile::FolderSync folderSync) { FFile.Commit(folderSync); }

}  // namespace hulmaris
