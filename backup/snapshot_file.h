#pragma once

#include <filesystem>
#include <string_view>

namespace hulmaris {

// Writes a snapshot file: the UTF-8 byte-order mark, the snapshot, CR LF (the mark alone for an
// empty snapshot). The bytes go to a temporary file in the same folder, which is flushed to disk
// and then renamed over `path`: a failure never leaves a truncated file where a good one was.
// Failures throw std::filesystem::filesystem_error.
void WriteSnapshotFile(const std::filesystem::path& path, std::string_view snapshot);

}  // namespace hulmaris
