/*
 * Reads host key lists in the OpenSSH known_hosts format and judges a server's key against them.
 * The constructor splits the text at line feeds and keeps each line that Line::Parse accepts:
 * plain or hashed host patterns, an optional "@revoked" marker and a public key imported through
 * libssh. Judge and HostKeyAlgorithms look up the entry name built by EntryName, fall back to the
 * name without a port the way OpenSSH does, and only read the kept lines. Load reads a file into
 * the same constructor.
 */
#include "known_hosts.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <platform.h>

namespace quorvell {
namespace {

// The salt and the hash of a hashed name must each be exactly this many bytes.
constexpr std::size_t kSha1Bytes = std::tuple_size_v<platform::Sha1Digest>;

// The hashed names OpenSSH writes: "|1|" base64(salt) "|" base64(HMAC-SHA1(salt, name)).
constexpr std::string_view kHashedMagic = "|1|";

constexpr std::string_view kBlanks = " \t";

// Standard base64 with "=" padding; nullopt for anything else.
std::optional<std::string> Base64Decode(std::string_view text) {
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // A length that is a multiple of four with at most two padding characters leaves 0, 2 or 3
    // characters past the last full group, never 1. An empty text gives an empty result.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    std::string bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const int v = value(text[i]);
        // An "=" inside the text, or any other character outside the alphabet, makes the whole
        // text fail.
        if (v < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            bytes += static_cast<char>(bits >> 16);
            bytes += static_cast<char>(bits >> 8);
            bytes += static_cast<char>(bits);
            bits = 0;
            count = 0;
        }
    }
    // Two leftover characters hold 12 bits, of which the top 8 are one byte; three hold 18 bits,
    // of which the top 16 are two bytes.
    if (count == 2) bytes += static_cast<char>(bits >> 4);
    if (count == 3) {
        bytes += static_cast<char>(bits >> 10);
        bytes += static_cast<char>(bits >> 2);
    }
    return bytes;
}

// Only ASCII letters change, so names compare the same way on every locale.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// "*" matches any run of characters, "?" any one; all else stands for itself.
bool WildcardMatch(std::string_view text, std::string_view pattern) {
    std::size_t t = 0, p = 0;
    std::size_t starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        // On a mismatch the last "*" takes one more character of the text and matching resumes
        // after it: "a*c" against "abbc" retries with the star taking "b", then "bb".
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// The next field of `rest` (up to a blank), leaving `rest` after the blanks that follow it.
std::string_view NextField(std::string_view& rest) {
    // A blank is a space or a tab; an empty `rest` gives an empty field.
    const std::size_t end = std::min(rest.find_first_of(kBlanks), rest.size());
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end);
    rest.remove_prefix(std::min(rest.find_first_not_of(kBlanks), rest.size()));
    return field;
}

// The key type a public key blob names in its first string.
std::optional<std::string> BlobKeyType(const std::string& blob) {
    // A blob starts with a 4-byte big-endian length and then the type name; a length past the
    // blob's end fails. Checking against size - 4 cannot wrap, since the size is at least 4.
    if (blob.size() < 4) return std::nullopt;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length = (length << 8) | static_cast<unsigned char>(blob[static_cast<std::size_t>(i)]);
    if (length > blob.size() - 4) return std::nullopt;
    return blob.substr(4, length);
}

// Lets KeyPtr own a libssh key and free it with ssh_key_free.
struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyFree>;

// The algorithm names a key of this type signs with, best first; none for types not offered.
std::vector<std::string_view> AlgorithmsOf(enum ssh_keytypes_e type) {
    switch (type) {
        case SSH_KEYTYPE_RSA:
            return {"rsa-sha2-512", "rsa-sha2-256"};
        case SSH_KEYTYPE_ED25519:
            return {"ssh-ed25519"};
        case SSH_KEYTYPE_ECDSA_P521:
            return {"ecdsa-sha2-nistp521"};
        case SSH_KEYTYPE_ECDSA_P384:
            return {"ecdsa-sha2-nistp384"};
        case SSH_KEYTYPE_ECDSA_P256:
            return {"ecdsa-sha2-nistp256"};
        default:
            return {};
    }
}

// Real servers sign with rsa-sha2-512 whatever the client prefers, so it comes first; the others
// serve an SSH relay whose key is not RSA.
constexpr std::array<enum ssh_keytypes_e, 5> kDefaultKeyOrder = {
    SSH_KEYTYPE_RSA, SSH_KEYTYPE_ED25519, SSH_KEYTYPE_ECDSA_P521, SSH_KEYTYPE_ECDSA_P384,
    SSH_KEYTYPE_ECDSA_P256};

}  // namespace

// One usable line of the list; it owns its key for as long as the list lives.
struct KnownHosts::Line {
    bool revoked = false;
    // Either patterns (lower case, "!" kept) or a hashed name.
    std::vector<std::string> patterns;
    std::string salt, hash;
    KeyPtr key;

    bool AppliesTo(const std::string& name) const {
        // A hashed line compares the HMAC-SHA1 of the name under the line's salt with the stored
        // hash, byte by byte; patterns are not consulted.
        if (!salt.empty()) {
            const platform::Sha1Digest digest = platform::HmacSha1(salt, name);
            return hash.size() == digest.size() &&
                   std::equal(
                       digest.begin(), digest.end(), hash.begin(),
                       [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
        }
        bool matched = false;
        // A matching negated pattern rules the line out wherever it stands: "!a,*" does not apply
        // to "a" but applies to "b". Without a negated match, one plain match is needed.
        for (const std::string& pattern : patterns) {
            const bool negated = pattern.starts_with('!');
            if (!WildcardMatch(name, std::string_view(pattern).substr(negated ? 1 : 0))) continue;
            if (negated) return false;
            matched = true;
        }
        return matched;
    }

    // nullptr for a line that says nothing of host keys, or that OpenSSH would not read.
    static std::shared_ptr<Line> Parse(std::string_view text) {
        // A trailing CR is dropped, so files with CR-LF line ends read the same.
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        text.remove_prefix(std::min(text.find_first_not_of(kBlanks), text.size()));
        if (text.empty() || text.front() == '#') return nullptr;
        auto line = std::make_shared<Line>();
        if (text.front() == '@') {
            const std::string_view marker = NextField(text);
            if (marker != "@revoked") return nullptr;  // "@cert-authority": no host key itself
            line->revoked = true;
        }
        // Fields past the key, such as a comment, are ignored.
        const std::string_view hosts = NextField(text);
        const std::string_view type = NextField(text);
        const std::string_view base64 = NextField(text);
        if (hosts.empty() || type.empty() || base64.empty()) return nullptr;

        if (hosts.front() == '|') {
            if (!hosts.starts_with(kHashedMagic)) return nullptr;
            const std::string_view saltAndHash = hosts.substr(kHashedMagic.size());
            const std::size_t bar = saltAndHash.find('|');
            if (bar == std::string_view::npos) return nullptr;
            auto salt = Base64Decode(saltAndHash.substr(0, bar));
            auto hash = Base64Decode(saltAndHash.substr(bar + 1));
            // A hash of the wrong length could never equal a digest, so such a line is dropped
            // rather than kept unmatched.
            if (!salt || !hash || salt->size() != kSha1Bytes || hash->size() != kSha1Bytes)
                return nullptr;
            line->salt = std::move(*salt);
            line->hash = std::move(*hash);
        } else {
            const std::string lower = Lower(hosts);
            for (std::size_t at = 0;;) {
                const std::size_t comma = lower.find(',', at);
                // Empty patterns between commas are kept: "a,,b" yields "a", "" and "b". At the
                // last pattern `comma` is npos and the substring runs to the end.
                line->patterns.push_back(lower.substr(at, comma - at));
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
        }

        // The type before the key must be the one the key names itself.
        const std::optional<std::string> blob = Base64Decode(base64);
        if (!blob || BlobKeyType(*blob) != type) return nullptr;
        // The type name must also be one libssh knows; an unknown name drops the line.
        const enum ssh_keytypes_e keyType = ssh_key_type_from_name(std::string(type).c_str());
        if (keyType == SSH_KEYTYPE_UNKNOWN) return nullptr;
        ssh_key key = nullptr;
        if (ssh_pki_import_pubkey_base64(std::string(base64).c_str(), keyType, &key) != SSH_OK)
            return nullptr;
        // The line takes ownership of the imported key only after every check has passed.
        line->key.reset(key);
        return line;
    }
};

KnownHosts::KnownHosts(std::string_view text) {
    while (!text.empty()) {
        // Text after the last line feed is still read as a line.
        const std::size_t end = std::min(text.find('\n'), text.size());
        if (auto line = Line::Parse(text.substr(0, end))) FLines.push_back(std::move(line));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

std::optional<KnownHosts> KnownHosts::Load(const std::filesystem::path& file) {
    std::error_code ec;
    // A folder, a file that cannot be opened and a read error all give nothing; an empty file
    // gives an empty list.
    if (std::filesystem::is_directory(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return std::nullopt;
    return KnownHosts(text);
}

std::string KnownHosts::EntryName(std::string_view host, std::uint16_t port) {
    std::string name = Lower(host);
    // A port other than 22 is written as OpenSSH writes it: host "Srv" on port 10022 gives
    // "[srv]:10022".
    if (port != 22) name = "[" + name + "]:" + std::to_string(port);
    return name;
}

// The pointers point into FLines and are valid only while this list lives.
std::vector<const KnownHosts::Line*> KnownHosts::LinesFor(const std::string& name) const {
    std::vector<const Line*> lines;
    for (const auto& line : FLines)
        if (line->AppliesTo(name)) lines.push_back(line.get());
    return lines;
}

KnownHostVerdict KnownHosts::JudgeUnder(const std::string& name, ssh_key key) const {
    const std::vector<const Line*> lines = LinesFor(name);
    const auto holdsKey = [&](const Line* line) {
        return ssh_key_cmp(line->key.get(), key, SSH_KEY_CMP_PUBLIC) == 0;
    };
    bool known = false, trusted = false;
    for (const Line* line : lines) {
        // A revoked line that holds the key decides at once, whatever other lines say. A revoked
        // line that does not hold it makes the name neither known nor changed.
        if (line->revoked) {
            if (holdsKey(line)) return KnownHostVerdict::kRevoked;
            continue;
        }
        known = true;
        trusted = trusted || holdsKey(line);
    }
    // A name listed only with other keys is kChanged; a name not listed at all is kUnknown.
    if (trusted) return KnownHostVerdict::kTrusted;
    return known ? KnownHostVerdict::kChanged : KnownHostVerdict::kUnknown;
}

KnownHostFinding KnownHosts::Judge(std::string_view host, std::uint16_t port, ssh_key key) const {
    const std::string name = EntryName(host, port);
    const KnownHostVerdict verdict = JudgeUnder(name, key);
    // Only kTrusted and kRevoked are taken from the plain name. If the plain name lists only other
    // keys, the result stays kUnknown under the port's name, and the finding always reports the
    // name that decided.
    if (verdict == KnownHostVerdict::kUnknown && port != 22) {
        // As OpenSSH does: a host's key listed without a port is that host's key on every port,
        // as long as nothing is listed for the port.
        const std::string plain = EntryName(host, 22);
        const KnownHostVerdict withoutPort = JudgeUnder(plain, key);
        if (withoutPort == KnownHostVerdict::kTrusted || withoutPort == KnownHostVerdict::kRevoked)
            return {withoutPort, plain};
    }
    return {verdict, name};
}

std::string KnownHosts::HostKeyAlgorithms(std::string_view host, std::uint16_t port) const {
    std::vector<const Line*> lines = LinesFor(EntryName(host, port));
    const auto listed = [](const Line* line) { return !line->revoked; };
    // Revoked lines do not count as listed, so a port with only revoked entries falls back to the
    // plain name.
    if (port != 22 && std::none_of(lines.begin(), lines.end(), listed))
        lines = LinesFor(EntryName(host, 22));
    std::vector<enum ssh_keytypes_e> order;
    for (const Line* line : lines)
        if (listed(line)) order.push_back(ssh_key_type(line->key.get()));
    // Types of listed keys come first, in file order, and the default order follows; the search
    // below keeps each name's first place. A listed ed25519 key gives
    // "ssh-ed25519,rsa-sha2-512,rsa-sha2-256,ecdsa-sha2-nistp521,..."; a type with no algorithms
    // adds nothing.
    order.insert(order.end(), kDefaultKeyOrder.begin(), kDefaultKeyOrder.end());

    std::vector<std::string_view> algorithms;
    for (const enum ssh_keytypes_e type : order)
        for (const std::string_view algorithm : AlgorithmsOf(type))
            if (std::find(algorithms.begin(), algorithms.end(), algorithm) == algorithms.end())
                algorithms.push_back(algorithm);
    std::string joined;
    for (const std::string_view algorithm : algorithms) {
        if (!joined.empty()) joined += ',';
        joined += algorithm;
    }
    return joined;
}

std::string KnownHosts::DefaultHostKeyAlgorithms() {
    // An empty list has no lines, so only the default order counts:
    // "rsa-sha2-512,rsa-sha2-256,ssh-ed25519" and then the three ECDSA names from P-521 down.
    return KnownHosts("").HostKeyAlgorithms("", 22);
}

}  // namespace quorvell
