#pragma once

#include <string>
#include <string_view>

namespace quorvell {

// Replaces the values of secret keys in a byte stream that arrives in arbitrary pieces. A key
// starts at the beginning of a line, after a blank or after "|", and matches whole keys only;
// its value runs to the next blank, "|", CR or LF and is written as kMask, whatever its length.
class LogMasker {
public:
    static constexpr std::string_view kMask = "********";

    // Appends the masked form of `bytes` to `out`. A possible key cut by the end of the piece
    // is held back until the next piece decides it.
    void Feed(std::string_view bytes, std::string& out);
    // Writes what is held back (a key is never a secret) and starts afresh at a line start.
    void Flush(std::string& out);

    static bool IsSecretKey(std::string_view key);

private:
    enum class State { kKeyStart, kKey, kPlainValue, kSecretValue };
    State FState = State::kKeyStart;
    std::string FKey;
};

}  // namespace quorvell
