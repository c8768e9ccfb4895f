/*
 * Turns names from a server into names that can go on disk, and back again. A name stays as it is
 * when IsPlainStorable accepts it. Otherwise it takes EncodeName's escaped form, which
 * DecodeStoredName reverses. StoredPaths::Place applies this per folder and uses FoldCase to keep
 * apart names a case-blind file system would confuse. IsSafeRelativePath checks stored paths that
 * are read back against the same two forms.
 */
#include "file_names.h"

#include <algorithm>
#include <array>

#include "platform.h"
#include "sha256.h"
#include "utf8_scan.h"

namespace hulmaris {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::size_t kHashDigits = 16;

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool IsSpecial(char c) {
    return c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
           c == '>' || c == '|';
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 (also with the superscript digits ¹²³), CONIN$ and
// CONOUT$: Windows takes them for devices, with any extension and blanks before it.
bool IsReservedOnWindows(std::string_view name) {
    // The device part is what comes before the first ".", less trailing blanks, in any ASCII case:
    // "Com1 .txt" gives "com1".
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    std::transform(base.begin(), base.end(), base.begin(), AsciiLower);
    if (base == "con" || base == "prn" || base == "aux" || base == "nul" || base == "conin$" ||
        base == "conout$")
        return true;
    // At least four bytes are needed, so "com" and "lpt" alone are ordinary names; a superscript
    // digit is two UTF-8 bytes, making such a base five bytes long.
    if (base.size() < 4 || (base.substr(0, 3) != "com" && base.substr(0, 3) != "lpt")) return false;
    const std::string_view digit = std::string_view(base).substr(3);
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Only lower-case letters pass, so an upper-case letter is always escaped and two names that
// differ in case never share an encoded form.
bool IsLiteralInEncoding(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char32_t FoldCodePoint(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;     // Latin-1
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;  // Greek
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;                // Cyrillic
    // Maps U+0400..U+040F to U+0450..U+045F; every code point outside the ranges above is its own
    // fold.
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

}  // namespace

std::string EncodeName(std::string_view name) {
    std::string encoded = "%";
    // Where each byte's form ends, so a shortened form never cuts an escape.
    std::vector<std::size_t> ends;
    ends.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // A last "." is escaped as "%2E", so an encoded name never ends in a dot.
        if (IsLiteralInEncoding(c) && !(c == '.' && i + 1 == name.size())) {
            encoded += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0xF];
        }
        ends.push_back(encoded.size());
    }
    if (encoded.size() <= kMaxStoredNameBytes) return encoded;
    // Room for the kept part before "~" and the hash digits: 225 - 1 - 16 = 208 bytes. A 100-byte
    // name of "A"s encodes to 301 bytes, and its 69th escape ends at 1 + 69 * 3 = 208, so 208
    // bytes stay and the result is 225 bytes long.
    const std::size_t room = kMaxStoredNameBytes - 1 - kHashDigits;
    const auto cut = std::upper_bound(ends.begin(), ends.end(), room);
    // cut is begin only when no byte's form fits; then only the "%" is kept.
    encoded.resize(cut == ends.begin() ? 1 : *std::prev(cut));
    Sha256 hash;
    hash.Update(name);
    return encoded + "~" + hash.Finish().substr(0, kHashDigits);
}

std::optional<std::string> DecodeStoredName(std::string_view stored) {
    if (stored.empty() || stored.front() != '%')
        return IsPlainStorable(stored) ? std::optional<std::string>(stored) : std::nullopt;
    std::string name;
    for (std::size_t i = 1; i < stored.size(); ++i) {
        const char c = stored[i];
        if (c == '%') {
            // Both hex digits must be there, so i + 2 must still lie inside `stored`.
            const int high = i + 2 < stored.size() ? HexValue(stored[i + 1]) : -1;
            const int low = i + 2 < stored.size() ? HexValue(stored[i + 2]) : -1;
            if (high < 0 || low < 0) return std::nullopt;
            name += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (IsLiteralInEncoding(c)) {
            name += c;
        } else {
            return std::nullopt;  // "~": shortened; anything else: no encoding of ours
        }
    }
    // Only the one form EncodeName gives: "%2E" for a last ".", "%41" for an "A" never "a" etc.
    if (EncodeName(name) != stored) return std::nullopt;
    return name;
}

bool IsPlainStorable(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > kMaxStoredNameBytes ||
        name.front() == '%' || name.back() == '.' || name.back() == ' ')
        return false;
    for (std::size_t at = 0; at < name.size();) {
        const auto point = CodePointAt(name, at);
        // A byte CodePointAt cannot read as a code point makes the name unstorable, as does any
        // control character or special ASCII character.
        if (!point || IsControl(point->first) ||
            (point->first < 0x80 && IsSpecial(static_cast<char>(point->first))))
            return false;
        at += point->second;
    }
    return !IsReservedOnWindows(name);
}

bool IsSafeRelativePath(std::string_view path) {
    if (path.empty()) return false;
    for (std::size_t at = 0;;) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        const std::string_view name = path.substr(at, slash - at);
        // An encoded-looking name is checked only by its characters, length and last byte, so
        // shortened names with "~" pass. An empty segment, from a leading, doubled or trailing
        // "/", passes neither test.
        if (!IsPlainStorable(name) && !(name.starts_with('%') && name.size() <= kMaxStoredNameBytes &&
                                        std::all_of(name.begin() + 1, name.end(), [](char c) {
                                            return IsLiteralInEncoding(c) || c == '%' ||
                                                   c == '~' || HexValue(c) >= 0;
                                        }) &&
                                        name.back() != '.'))
            return false;
        if (slash == path.size()) return true;
        at = slash + 1;
    }
}

std::vector<std::string> ServerPathNames(std::string_view path) {
    // "/" alone, like an empty path, gives one empty name.
    if (path.starts_with('/')) path.remove_prefix(1);
    std::vector<std::string> names;
    for (std::size_t at = 0;;) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        names.emplace_back(path.substr(at, slash - at));
        if (slash == path.size()) return names;
        at = slash + 1;
    }
}

std::string FoldCase(std::string_view name) {
    std::string folded;
    folded.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const auto point = CodePointAt(name, at);
        if (!point) {
            folded += name[at++];
            continue;
        }
        quorvell::platform::AppendUtf8(folded, FoldCodePoint(point->first));
        at += point->second;
    }
    return folded;
}

StoredPath StoredPaths::ChannelFile(std::int64_t cid, const std::vector<std::string>& names) {
    return Place("channel-" + std::to_string(cid), names);
}

StoredPath StoredPaths::Icon(std::string_view name) {
    return Place("icons", {std::string(name)});
}

StoredPath StoredPaths::Avatar(std::string_view name) {
    return Place("avatars", {std::string(name)});
}

StoredPath StoredPaths::Place(std::string area, const std::vector<std::string>& names) {
    StoredPath path{std::move(area), false};
    for (const std::string& name : names) {
        // operator[] creates the folder's record on first use. Its key is the stored path so far,
        // which grows by one stored name each round.
        Folder& folder = FFolders[path.relative];
        auto known = folder.storedOf.find(name);
        if (known == folder.storedOf.end()) {
            std::string stored = name;
            // A name is encoded when it cannot be stored as it stands, or when its fold matches
            // one already stored in this folder. After "Readme" is stored plainly, "README" also
            // folds to "readme" and becomes "%%52%45%41%44%4D%45".
            if (!IsPlainStorable(name) || folder.folded.contains(FoldCase(name)))
                stored = EncodeName(name);
            // The stored name's fold is recorded whether or not it is encoded, so a later name
            // that clashes with an encoded one is caught too.
            folder.folded.insert(FoldCase(stored));
            known = folder.storedOf.emplace(name, std::move(stored)).first;
        }
        path.encoded = path.encoded || known->second != name;
        path.relative += '/';
        path.relative += known->second;
    }
    return path;
}

}  // namespace hulmaris
