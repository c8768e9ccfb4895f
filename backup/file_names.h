#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Where a server's files go below "<port>.files/": "channel-<cid>/<path>", "icons/<name>" and
// "avatars/<name>". The names come from the server and are not trusted: each one the file systems
// of Linux and Windows cannot store as it stands, or that could lead outside the folder, is
// stored under an encoded name. No function here touches the disk.
namespace hulmaris {

// A stored name leaves room for the temporary suffix ".hulmaris-tmp-<16 hex digits>" within
// the 255 bytes (Linux) or UTF-16 units (Windows) a name may have.
inline constexpr std::size_t kMaxStoredNameBytes = 255 - 30;

// The encoded form: "%" and the name's bytes, each byte other than a-z, 0-9, "-", "_" and a "."
// that is not the last written as "%XX" (upper-case hex). So it holds no upper-case letter and
// no byte a file system treats specially, begins with "%" (which a name stored as it stands
// never does) and gives the name back. A name whose encoded form would be too long keeps as much
// of it as fits, then "~" and 16 hex digits of the name's SHA-256: the manifest names it then.
std::string EncodeName(std::string_view name);

// The server's name of a stored name: a name stored as it stands is itself; an encoded one is
// decoded; nothing for a shortened encoded name or one no encoding gives.
std::optional<std::string> DecodeStoredName(std::string_view stored);

// Whether `name` can be stored as it stands: valid UTF-8 of at most kMaxStoredNameBytes bytes,
// not empty, "." or "..", no control character (C0, DEL, C1), none of / \ : * ? " < > |, no
// trailing "." or blank, no device name Windows reserves (CON, PRN, AUX, NUL, COM0-9, LPT0-9,
// CONIN$, CONOUT$, with any extension), and not beginning with "%".
bool IsPlainStorable(std::string_view name);

// Whether `path` is a relative path that stays below its base on Linux and Windows: names
// separated by "/", each one IsPlainStorable or an encoded name (EncodeName's form).
bool IsSafeRelativePath(std::string_view path);

// A server's path ("/docs/a.txt") as the names it holds: exactly one leading "/" is the root's;
// every further "/" separates names, so "//a" gives an empty name before "a".
std::vector<std::string> ServerPathNames(std::string_view path);

struct StoredPath {
    std::string relative;  // below "<port>.files/", names separated by "/"
    bool encoded = false;  // some name in it is encoded
};

// Hands out the stored paths of one server's files. Within one folder, two names that a
// case-blind file system (Windows, macOS) would take for one get two stored names: the first
// name seen keeps its own, the later one is encoded. The same name always gets the same stored
// name, so a folder's files share their folder.
class StoredPaths {
public:
    // `names`: the folders and the file's name, as the server listed them.
    StoredPath ChannelFile(std::int64_t cid, const std::vector<std::string>& names);
    // A file of channel 0's "/icons" folder, by its name there.
    StoredPath Icon(std::string_view name);
    // An avatar, a file of channel 0's root ("avatar_..."), by its name.
    StoredPath Avatar(std::string_view name);

private:
    StoredPath Place(std::string area, const std::vector<std::string>& names);

    struct Folder {
        std::map<std::string, std::string, std::less<>> storedOf;  // server's name -> stored
        std::set<std::string> folded;                              // stored names, case-folded
    };
    std::map<std::string, Folder, std::less<>> FFolders;  // stored folder path -> its names
};

// The name with the letters a case-blind file system does not tell apart folded to lower case:
// ASCII, Latin-1, Greek and Cyrillic. For valid UTF-8.
std::string FoldCase(std::string_view name);

}  // namespace hulmaris
