#pragma once

#include <string>
#include <string_view>

namespace quorvell {

// Replaces secrets in a byte stream that arrives in arbitrary pieces:
// - the values of secret keys (IsSecretKey). A key starts at the beginning of a line, after a
//   blank or after "|", and matches whole keys only; its value runs to the next blank, "|", CR
//   or LF and is written as kMask, whatever its length;
// - in a line whose first word is "login" ("login NAME PASSWORD"), every word from the third on
//   that is no key=value pair: the password given without its key.
class LogMasker {
public:
    static constexpr std::string_view kMask = "********";

    // Appends the masked form of `bytes` to `out`. A possible key cut by the end of the piece
    // is held back until the next piece decides it.
    void Feed(std::string_view bytes, std::string& out);
    // Writes what is held back (masked if it is a login's password) and starts afresh at a line
    // start.
    void Flush(std::string& out);

    static bool IsSecretKey(std::string_view key);

private:
    enum class State { kKeyStart, kKey, kPlainValue, kSecretValue };
    // Whether the word being read, if it turns out to hold no "=", is a login's password.
    bool PositionalSecret() const { return FLoginLine && FWord >= 2; }
    void EndWord(char separator);
    void EndLine();

    State FState = State::kKeyStart;
    std::string FKey;
    std::size_t FWord = 0;  // words of the line before the one being read
    bool FLoginLine = false;
};

}  // namespace quorvell
