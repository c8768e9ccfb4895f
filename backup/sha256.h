#pragma once

#include <string>
#include <string_view>

#include <platform.h>

namespace hulmaris {

// SHA-256 of bytes handed over in pieces, as hex digits. The work is done by the platform's
// crypto library, which uses the processor's SHA instructions: a backup hashes every byte it
// saves. Failures of the library throw std::runtime_error.
class Sha256 {
public:
    void Update(std::string_view bytes) { FDigest.Update(bytes); }
    // The digest as 64 lowercase hex digits; no Update may follow.
    std::string Finish();

private:
    quorvell::platform::Sha256 FDigest;
};

}  // namespace hulmaris
