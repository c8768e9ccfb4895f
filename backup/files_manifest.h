#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The manifest "<port>.files.txt" beside a server's saved files: which file of the server each
// saved file is, so that a restore and a person can see what belongs where.
//
// UTF-8 without byte-order mark, lines ending in LF. A first line beginning with "#" says what
// the columns are; then one line per file, six fields separated by a tab:
//
//   channel id <TAB> channel name <TAB> the server's path <TAB> size in bytes <TAB>
//   the server's date <TAB> the stored path
//
// The channel id and the size are decimal numbers; the date is the server's time of the file in
// UTC, "yyyy-mm-ddThh:mm:ssZ" (as seconds since 1970, a decimal number, when it lies outside
// the years 1970 to 9999); the stored path is relative to "<port>.files/", names separated by
// "/". Names come from the server, so the text fields are escaped: "\\" for a backslash, "\t",
// "\n" and "\r", and "\xHH" (upper-case hex) for every other byte that is a control character
// (C0, DEL, and each byte of a C1 one), a line or paragraph separator or a bidirectional
// control (U+2028, U+2029, U+202A-U+202E, U+2066-U+2069), or no part of valid UTF-8. So a line
// never holds a tab, a line break or a byte a terminal acts on, and the text is valid UTF-8.
namespace hulmaris {

struct FilesManifestEntry {
    std::int64_t cid = 0;
    std::string channelName;  // empty for channel 0 (icons and avatars)
    std::string serverPath;   // as the server names it: "/docs/a.txt", "/icons/icon_123"
    std::int64_t size = 0;
    std::int64_t datetime = 0;  // seconds since 1970, UTC
    std::string storedPath;     // below "<port>.files/"; always IsSafeRelativePath

    bool operator==(const FilesManifestEntry&) const = default;
};

// The manifest's file name for the server on `port`: "<port>.files.txt".
std::string FilesManifestName(std::int64_t port);

// The first line, with its LF.
std::string FilesManifestHeader();

// One entry's line, with its LF.
std::string FormatFilesManifestLine(const FilesManifestEntry& entry);

// A line that does not have the manifest's form: the line's number and what is wrong.
class FilesManifestError : public std::runtime_error {
public:
    FilesManifestError(std::size_t line, const std::string& what);
    std::size_t Line() const { return FLine; }

private:
    std::size_t FLine;
};

// One line without its line end; nothing for a comment line ("#...") or an empty one. A stored
// path that could lead outside the files folder is refused like a broken line. Throws
// FilesManifestError with `lineNumber`.
std::optional<FilesManifestEntry> ParseFilesManifestLine(std::string_view line,
                                                         std::size_t lineNumber);

// The whole text; lines may end in LF or CR LF. A stored path named twice is refused.
std::vector<FilesManifestEntry> ParseFilesManifest(std::string_view text);

// The escaping of the text fields, and its reverse (nothing for a text no escaping gives).
std::string EscapeManifestField(std::string_view text);
std::optional<std::string> UnescapeManifestField(std::string_view field);

}  // namespace hulmaris
