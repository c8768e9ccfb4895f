#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quorvell {

// How a file moves over the server's transfer port.
struct TFileTransferOptions {
    // Download: the first byte wanted (a resume); the sink gets the bytes from here on.
    std::uint64_t seekpos = 0;
    // Upload: the server keeps the part an earlier upload of the same name and size left, and
    // only the rest is sent (the source's first bytes, as many as the server kept, are skipped).
    bool resume = false;
    // Called as the transfer goes with the bytes done and the file's whole size; a resumed
    // transfer starts at the bytes done before.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// One file or folder of a channel's file area.
struct TFileEntry {
    std::int64_t cid = -1;
    std::string path;  // the folder it lies in, from the channel's root: "/" or "/a/b"
    std::string name;
    std::uint64_t size = 0;  // 0 for a folder
    std::int64_t datetime = 0;
    bool folder = false;

    // The name FileDownload asks for: "/name" or "/a/b/name".
    std::string FullPath() const { return path == "/" ? "/" + name : path + "/" + name; }
};

}  // namespace quorvell
