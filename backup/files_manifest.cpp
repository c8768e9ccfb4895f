/*
 * Writes and reads the list of a server's saved files: a header line, then one tab-separated line
 * per file. Text fields pass EscapeManifestField, so no tab, line end or misleading character
 * appears raw, and UnescapeManifestField gives the exact bytes back. Dates are written as UTC text
 * when they fit that form and as integers otherwise; ParseDate reads both. Reading refuses a bad
 * field, an unsafe stored path or a stored path listed twice.
 */
#include "files_manifest.h"

#include <charconv>
#include <cstdio>
#include <set>

#include "file_names.h"
#include "utf8_scan.h"

namespace hulmaris {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::size_t kFields = 6;

// Code points a person's terminal or editor would act on or show misleadingly.
bool NeedsEscape(char32_t c) {
    // U+2028 and U+2029 are the line and paragraph separators; U+202A..U+202E and U+2066..U+2069
    // are the bidirectional embedding, override and isolate controls, which can reorder how a line
    // is shown.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void AppendHexEscape(std::string& out, unsigned char byte) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day is the last day of its year; an era of 400 years
    // has 400 * 365 + 97 = 146097 days. For 1970, month 1, day 1: y = 1969, era 4, yoe 369, doy
    // 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Reverses DaysFromCivil: shifts back to the March-based count, splits off whole eras, then
    // finds the year, the day of the year and the month within it.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

constexpr std::int64_t kLastDateSecond = 253402300799;  // 9999-12-31T23:59:59Z

std::string FormatDate(std::int64_t seconds) {
    // Negative seconds and those past the last second of year 9999 are written as plain integers,
    // which ParseDate also takes.
    if (seconds < 0 || seconds > kLastDateSecond) return std::to_string(seconds);
    std::int64_t year;
    unsigned month, day;
    CivilFromDays(seconds / 86400, year, month, day);
    // For seconds from 0 up, the remainder is the time of day: 90061 is day 1 and 3661 seconds, so
    // 01:01:01.
    const std::int64_t inDay = seconds % 86400;
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(year), month, day,
                  static_cast<long long>(inDay / 3600), static_cast<long long>(inDay / 60 % 60),
                  static_cast<long long>(inDay % 60));
    return text;
}

template <class Int>
std::optional<Int> Number(std::string_view text) {
    Int value{};
    // Besides leading zeros, refused are empty text, a sign other than "-", anything after the
    // digits and a value outside Int's range.
    if (text.empty() || text.front() == '+') return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (text.size() > 1 && text[0] == '0') return std::nullopt;  // one way to write each number
    if (text.size() > 2 && text[0] == '-' && text[1] == '0') return std::nullopt;
    return value;
}

std::optional<std::int64_t> ParseDate(std::string_view text) {
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return Number<std::int64_t>(text);
    // Reads a fixed-width run of digits; a sign or any other character in it gives nothing.
    const auto part = [&](std::size_t at, std::size_t length) -> std::optional<unsigned> {
        unsigned value = 0;
        const char* begin = text.data() + at;
        const auto [end, ec] = std::from_chars(begin, begin + length, value);
        if (ec != std::errc() || end != begin + length) return std::nullopt;
        return value;
    };
    const auto year = part(0, 4), month = part(5, 2), day = part(8, 2), hour = part(11, 2),
               minute = part(14, 2), second = part(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 ||
        *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    const std::int64_t seconds = DaysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 +
                                 *minute * 60 + *second;
    // A day the month does not have (2026-02-30) comes back as another date.
    if (seconds < 0 || FormatDate(seconds) != text) return std::nullopt;
    return seconds;
}

}  // namespace

std::string FilesManifestName(std::int64_t port) { return std::to_string(port) + ".files.txt"; }

std::string FilesManifestHeader() {
    return "# hulmaris Dateiliste 1: Kanal-ID, Kanalname, Pfad auf dem Server, Bytes, Datum (UTC), "
           "gespeichert unter; durch Tabulatoren getrennt, \\\\ \\t \\n \\r \\xHH maskiert\n";
}

std::string EscapeManifestField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto point = CodePointAt(text, at);
        if (!point) {
            // A byte that does not start valid UTF-8 becomes \xHH on its own, and reading turns it
            // back into that very byte.
            AppendHexEscape(out, static_cast<unsigned char>(text[at++]));
            continue;
        }
        const char32_t c = point->first;
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (NeedsEscape(c)) {
            // A code point to hide is escaped byte by byte: U+202E, three bytes in UTF-8, becomes
            // three \xHH escapes.
            for (std::size_t i = 0; i < point->second; ++i)
                AppendHexEscape(out, static_cast<unsigned char>(text[at + i]));
        } else {
            out.append(text.substr(at, point->second));
        }
        at += point->second;
    }
    return out;
}

std::optional<std::string> UnescapeManifestField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t at = 0; at < field.size(); ++at) {
        const char c = field[at];
        // Raw tabs and line ends separate fields and lines, so inside a field they can only mean a
        // broken line.
        if (c == '\t' || c == '\n' || c == '\r') return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++at == field.size()) return std::nullopt;
        switch (field[at]) {
            case '\\': out += '\\'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 'x': {
                // \x takes exactly two upper-case hex digits. \x41 is accepted for "A" even though
                // the writer never escapes it, so reading does not insist on the writer's form.
                const int high = at + 2 < field.size() ? HexValue(field[at + 1]) : -1;
                const int low = at + 2 < field.size() ? HexValue(field[at + 2]) : -1;
                if (high < 0 || low < 0) return std::nullopt;
                out += static_cast<char>(high * 16 + low);
                at += 2;
                break;
            }
            // Any other letter after a backslash makes the field invalid.
            default: return std::nullopt;
        }
    }
    return out;
}

std::string FormatFilesManifestLine(const FilesManifestEntry& entry) {
    // Six fields joined by tabs; the numbers and the date hold no tab or line end and need no
    // escaping.
    std::string line = std::to_string(entry.cid);
    for (const std::string& field :
         {EscapeManifestField(entry.channelName), EscapeManifestField(entry.serverPath),
          std::to_string(entry.size), FormatDate(entry.datetime),
          EscapeManifestField(entry.storedPath)}) {
        line += '\t';
        line += field;
    }
    return line + '\n';
}

FilesManifestError::FilesManifestError(std::size_t line, const std::string& what)
    : std::runtime_error("Zeile " + std::to_string(line) + ": " + what), FLine(line) {}

std::optional<FilesManifestEntry> ParseFilesManifestLine(std::string_view line,
                                                         std::size_t lineNumber) {
    // Empty lines and "#" lines, the header among them, are skipped rather than parsed.
    if (line.empty() || line.front() == '#') return std::nullopt;
    std::vector<std::string_view> fields;
    for (std::size_t at = 0;;) {
        // Every tab splits, so n tabs give n + 1 fields; a trailing tab adds an empty seventh
        // field, which fails the count below.
        const std::size_t tab = std::min(line.find('\t', at), line.size());
        fields.push_back(line.substr(at, tab - at));
        if (tab == line.size()) break;
        at = tab + 1;
    }
    const auto fail = [&](const std::string& what) -> FilesManifestError {
        return FilesManifestError(lineNumber, what);
    };
    if (fields.size() != kFields)
        throw fail("erwartet " + std::to_string(kFields) + " durch Tabulatoren getrennte Felder, " +
                   "gefunden " + std::to_string(fields.size()));
    FilesManifestEntry entry;
    const auto cid = Number<std::int64_t>(fields[0]);
    if (!cid) throw fail("Kanal-ID ist keine ganze Zahl");
    entry.cid = *cid;
    const auto text = [&](std::string_view field, const char* what) {
        auto value = UnescapeManifestField(field);
        if (!value) throw fail(std::string(what) + " ist falsch maskiert");
        return std::move(*value);
    };
    entry.channelName = text(fields[1], "Kanalname");
    entry.serverPath = text(fields[2], "Pfad auf dem Server");
    const auto size = Number<std::int64_t>(fields[3]);
    if (!size || *size < 0) throw fail("Größe ist keine ganze Zahl ab 0");
    entry.size = *size;
    const auto datetime = ParseDate(fields[4]);
    if (!datetime) throw fail("Datum ist weder yyyy-mm-ddThh:mm:ssZ noch eine ganze Zahl");
    entry.datetime = *datetime;
    entry.storedPath = text(fields[5], "Gespeichert-unter-Pfad");
    // A stored path that IsSafeRelativePath refuses never leaves this function as part of an
    // entry.
    if (!IsSafeRelativePath(entry.storedPath))
        throw fail("Gespeichert-unter-Pfad führt aus dem Dateiordner hinaus oder ist kein "
                   "sicherer Name");
    return entry;
}

std::vector<FilesManifestEntry> ParseFilesManifest(std::string_view text) {
    std::vector<FilesManifestEntry> entries;
    std::set<std::string, std::less<>> stored;
    std::size_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        // One CR before the LF is dropped, so a list saved with CR LF line ends reads the same.
        if (line.ends_with('\r')) line.remove_suffix(1);
        at = end + 1;
        // Line numbers count from 1 and include skipped lines, so they match the file's own lines.
        ++number;
        auto entry = ParseFilesManifestLine(line, number);
        if (!entry) continue;
        // Two entries may not share a stored path; paths are compared byte for byte.
        if (!stored.insert(entry->storedPath).second)
            throw FilesManifestError(number, "Gespeichert-unter-Pfad steht zweimal in der Liste");
        entries.push_back(std::move(*entry));
    }
    return entries;
}

}  // namespace hulmaris
