#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hulmaris {

// The name of an AtomicFile's temporary file is the target's name, ".tmp-" and a number. Gives the
// target's name of such a name, or nothing for any other name.
std::optional<std::string_view> TargetOfTemporaryName(std::string_view name);

// A file that appears whole or not at all: the bytes go to a new temporary file beside the
// target, which Commit flushes to disk, closes and renames over the target. A file dropped
// before Commit, or whose Commit failed, is removed again; the target is then as it was.
// Failures throw std::filesystem::filesystem_error naming `kind` ("snapshot file", ...). On Linux
// the disk starts writing while bytes still come, so that Commit's flush of a large file is short.
class AtomicFile {
public:
    AtomicFile(std::filesystem::path target, std::string kind);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void Write(std::string_view bytes);
    void Commit();

private:
    void Release() noexcept;
    [[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path) const;

    std::filesystem::path FTarget;
    std::filesystem::path FTemporary;
    std::string FKind;
#ifdef _WIN32
    void* FHandle;
#else
    int FFd = -1;
    std::uint64_t FWritten = 0;
    std::uint64_t FWrittenBack = 0;  // bytes whose write to disk has been started
#endif
    bool FCommitted = false;
};

}  // namespace hulmaris
