// Properties of the log masking, on any byte stream cut into any pieces:
// - the output does not depend on where the pieces are cut;
// - it equals the plain rule: the text between separators (blank, "|", CR, LF) is one field; a
//   field whose text before its first "=" is a secret key keeps "key=" and shows the mask; in a
//   line whose first field is "login" (any letter case), every field from the third on that is no
//   key=value pair (no "=", or one after a text too long for any key) is the mask alone; every
//   other byte passes unchanged;
// - no byte of a secret value reaches the output: the same stream with every secret value's
//   bytes replaced by a marker byte gives an output without that marker.
#include <log_masker.h>

#include <algorithm>

#include "fuzz_support.h"

namespace {

using quorvell::LogMasker;
using quorvell::fuzz::Require;

constexpr char kMarker = '\xFF';

// The longest secret key, "virtualserver_password": a longer text before "=" is no key.
constexpr std::size_t kLongestSecretKey = 22;

bool IsSeparator(char c) { return c == ' ' || c == '|' || c == '\r' || c == '\n'; }

bool IsLoginWord(std::string_view field) {
    constexpr std::string_view kLogin = "login";
    return field.size() == kLogin.size() &&
           std::equal(field.begin(), field.end(), kLogin.begin(),
                      [](char c, char lower) { return (c | 0x20) == lower; });
}

// The plain rule, field by field; `secretBytes` marks the input bytes that belong to a secret
// value.
std::string MaskPlainly(std::string_view in, std::vector<bool>& secretBytes) {
    std::string out;
    secretBytes.assign(in.size(), false);
    std::size_t i = 0;
    std::size_t word = 0;  // fields of the line before this one
    bool loginLine = false;
    while (i < in.size()) {
        if (IsSeparator(in[i])) {
            if (in[i] == '\r' || in[i] == '\n') {
                word = 0;
                loginLine = false;
            }
            out += in[i++];
            continue;
        }
        std::size_t end = i;
        while (end < in.size() && !IsSeparator(in[end])) ++end;
        const std::string_view field = in.substr(i, end - i);
        const std::size_t equals = field.find('=');
        const bool positional = loginLine && word >= 2;
        if (word == 0 && IsLoginWord(field)) loginLine = true;
        ++word;
        if (positional && (equals == std::string_view::npos || equals > kLongestSecretKey)) {
            out.append(LogMasker::kMask);
            for (std::size_t k = i; k < end; ++k) secretBytes[k] = true;
        } else if (equals != std::string_view::npos &&
                   LogMasker::IsSecretKey(field.substr(0, equals))) {
            out.append(field.substr(0, equals + 1)).append(LogMasker::kMask);
            for (std::size_t k = i + equals + 1; k < end; ++k) secretBytes[k] = true;
        } else {
            out.append(field);
        }
        i = end;
    }
    return out;
}

std::string MaskInPieces(std::string_view in, std::uint32_t seed) {
    quorvell::fuzz::Chunker chunker(seed);
    LogMasker masker;
    std::string out;
    for (std::size_t at = 0; at < in.size();) {
        const std::size_t n = std::min(in.size() - at, chunker.Next());
        masker.Feed(in.substr(at, n), out);
        at += n;
    }
    masker.Flush(out);
    return out;
}

std::string MaskAtOnce(std::string_view in) {
    LogMasker masker;
    std::string out;
    masker.Feed(in, out);
    masker.Flush(out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvell::fuzz::Input input(data, size);
    const std::uint32_t seed = input.Byte();
    std::string stream(input.Rest());
    for (char& c : stream)
        if (c == kMarker) c = '\xFE';

    std::vector<bool> secretBytes;
    const std::string expected = MaskPlainly(stream, secretBytes);
    const std::string whole = MaskAtOnce(stream);
    Require(MaskInPieces(stream, seed) == whole, "the output does not depend on the pieces");
    Require(whole == expected, "the output follows the plain rule");

    std::string marked = stream;
    for (std::size_t i = 0; i < marked.size(); ++i)
        if (secretBytes[i]) marked[i] = kMarker;
    Require(MaskInPieces(marked, seed).find(kMarker) == std::string::npos,
            "no byte of a secret value reaches the output");
    return 0;
}
