/*
 * Finishes the platform hash and spells its digest as lowercase hex, two digits for each byte.
 */
#include "sha256.h"

namespace hulmaris {

std::string Sha256::Finish() {
    constexpr char kDigits[] = "0123456789abcdef";
    const quorvell::platform::Sha256Digest digest = FDigest.Finish();
    std::string text;
    text.reserve(2 * digest.size());
    for (const unsigned char byte : digest) {
        // High nibble first, so byte 0x3C becomes "3c".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

}  // namespace hulmaris
