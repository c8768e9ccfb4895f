#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace hulmaris {

// SHA-256 of bytes handed over in pieces. The work is done by the platform's crypto library
// (OpenSSL's libcrypto, or CNG on Windows), which uses the processor's SHA instructions: a backup
// hashes every byte it saves. Failures of the library throw std::runtime_error.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(std::string_view bytes);
    // The digest as 64 lowercase hex digits; no Update may follow.
    std::string Finish();

private:
    struct State;
    std::unique_ptr<State> FState;
};

}  // namespace hulmaris
