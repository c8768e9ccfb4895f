/*
 * Masks secrets in bytes that arrive in pieces of any size. Feed reads a possible key one
 * character at a time, holding it in FKey across calls, and reads a value as one run up to its
 * separator. EndWord and EndLine count the words of each line so that a login line's bare third
 * and later words can be masked. Flush ends a message: it writes what is held and resets to a line
 * start.
 */
#include "log_masker.h"

#include <algorithm>
#include <array>

namespace quorvell {
namespace {

// Every key whose value the log never shows: passwords, privilege keys, API keys and the keys of
// file transfers, in commands and replies alike.
constexpr std::array<std::string_view, 12> kSecretKeys = {
    "client_login_password", "pw", "tcpw", "cpw", "pw_clear", "channel_password",
    "virtualserver_password", "password", "token", "client_default_token", "apikey", "ftkey"};

// Worked out at compile time from the table. A word longer than this cannot be a secret key, so
// FKey never grows past this many bytes, and longer words pass through unbuffered.
constexpr std::size_t kLongestSecretKey =
    std::max_element(kSecretKeys.begin(), kSecretKeys.end(),
                     [](std::string_view a, std::string_view b) { return a.size() < b.size(); })
        ->size();

constexpr std::string_view kLogin = "login";

constexpr bool EndsValue(char c) { return c == ' ' || c == '|' || c == '\r' || c == '\n'; }
constexpr bool EndsLine(char c) { return c == '\r' || c == '\n'; }

bool IsLogin(std::string_view word) {
    // Setting bit 0x20 folds upper-case letters to lower case, so "LOGIN" matches. Both ranges are
    // compared whole, so "logins" does not.
    return std::equal(word.begin(), word.end(), kLogin.begin(), kLogin.end(),
                      [](char c, char lower) { return (c | 0x20) == lower; });
}

}  // namespace

bool LogMasker::IsSecretKey(std::string_view key) {
    return std::find(kSecretKeys.begin(), kSecretKeys.end(), key) != kSecretKeys.end();
}

void LogMasker::EndWord(char separator) {
    if (EndsLine(separator)) {
        EndLine();
        return;
    }
    // Blanks in a row make no words.
    if (FState == State::kKeyStart) return;
    // The line is a login line only when its first word ended with no "=". State kKey means that
    // word had characters.
    if (FWord == 0 && FState == State::kKey && IsLogin(FKey)) FLoginLine = true;
    ++FWord;
}

void LogMasker::EndLine() {
    FWord = 0;
    FLoginLine = false;
}

void LogMasker::Feed(std::string_view bytes, std::string& out) {
    out.reserve(out.size() + bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        switch (FState) {
            case State::kKeyStart:
            case State::kKey: {
                const char c = bytes[i++];
                if (c == '=') {
                    const bool secret = IsSecretKey(FKey);
                    out += FKey;
                    out += '=';
                    if (secret) out += kMask;
                    FKey.clear();
                    // In a secret value, every byte up to the separator is dropped, so the mask is
                    // written once however long the value is.
                    FState = secret ? State::kSecretValue : State::kPlainValue;
                } else if (EndsValue(c)) {
                    // State kKeyStart means the word was empty, and an empty word is never masked.
                    out += PositionalSecret() && FState == State::kKey ? kMask : FKey;
                    out += c;
                    EndWord(c);
                    FKey.clear();
                    FState = State::kKeyStart;
                } else if (FKey.size() < kLongestSecretKey) {
                    FKey += c;
                    FState = State::kKey;
                } else if (PositionalSecret()) {
                    // Too long for any secret key, in a login's password position: all of it
                    // goes, up to the next separator.
                    out += kMask;
                    FKey.clear();
                    FState = State::kSecretValue;
                } else {
                    // Too long for any secret key: pass it through up to the next separator.
                    out += FKey;
                    out += c;
                    FKey.clear();
                    FState = State::kPlainValue;
                }
                break;
            }
            case State::kPlainValue:
            case State::kSecretValue: {
                // When the piece holds no separator, the state stays, and the next piece goes on
                // with the same value. For example, "pw=ab" then "c d" gives "pw=********" then "
                // d".
                const auto end = std::find_if(bytes.begin() + i, bytes.end(), EndsValue);
                const std::size_t stop = static_cast<std::size_t>(end - bytes.begin());
                if (FState == State::kPlainValue) out.append(bytes.substr(i, stop - i));
                i = stop;
                if (i < bytes.size()) {
                    const char c = bytes[i++];
                    out += c;
                    EndWord(c);
                    FState = State::kKeyStart;
                }
                break;
            }
        }
    }
}

void LogMasker::Flush(std::string& out) {
    // The held word is judged as if a separator had come.
    out += PositionalSecret() && FState == State::kKey ? kMask : FKey;
    FKey.clear();
    FState = State::kKeyStart;
    EndLine();
}

}  // namespace quorvell
