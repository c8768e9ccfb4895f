#include "log_masker.h"

#include <algorithm>
#include <array>

namespace quorvell {
namespace {

constexpr std::array<std::string_view, 9> kSecretKeys = {
    "client_login_password", "pw", "tcpw", "cpw", "pw_clear", "channel_password",
    "virtualserver_password", "token", "ftkey"};

constexpr std::size_t kLongestSecretKey = 22;

constexpr bool EndsValue(char c) { return c == ' ' || c == '|' || c == '\r' || c == '\n'; }

}  // namespace

bool LogMasker::IsSecretKey(std::string_view key) {
    return std::find(kSecretKeys.begin(), kSecretKeys.end(), key) != kSecretKeys.end();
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
                    FState = secret ? State::kSecretValue : State::kPlainValue;
                } else if (EndsValue(c)) {
                    out += FKey;
                    out += c;
                    FKey.clear();
                    FState = State::kKeyStart;
                } else if (FKey.size() < kLongestSecretKey) {
                    FKey += c;
                    FState = State::kKey;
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
                const auto end = std::find_if(bytes.begin() + i, bytes.end(), EndsValue);
                const std::size_t stop = static_cast<std::size_t>(end - bytes.begin());
                if (FState == State::kPlainValue) out.append(bytes.substr(i, stop - i));
                i = stop;
                if (i < bytes.size()) {
                    out += bytes[i++];
                    FState = State::kKeyStart;
                }
                break;
            }
        }
    }
}

void LogMasker::Flush(std::string& out) {
    out += FKey;
    FKey.clear();
    FState = State::kKeyStart;
}

}  // namespace quorvell
