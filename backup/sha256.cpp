#include "sha256.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

// After windows.h, whose types it uses.
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace hulmaris {
namespace {

constexpr std::size_t kDigestBytes = 32;

std::string Hex(const std::array<unsigned char, kDigestBytes>& digest) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const unsigned char byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

}  // namespace

#ifdef _WIN32

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) BCryptDestroyHash(hash);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

namespace {
void Check(NTSTATUS status, const char* what) {
    if (!BCRYPT_SUCCESS(status))
        throw std::runtime_error(std::string("SHA-256 (CNG): ") + what + " failed");
}
}  // namespace

Sha256::Sha256() : FState(std::make_unique<State>()) {
    Check(BCryptOpenAlgorithmProvider(&FState->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
          "BCryptOpenAlgorithmProvider");
    Check(BCryptCreateHash(FState->algorithm, &FState->hash, nullptr, 0, nullptr, 0, 0),
          "BCryptCreateHash");
}

void Sha256::Update(std::string_view bytes) {
    while (!bytes.empty()) {
        // BCryptHashData takes a 32-bit length.
        const std::size_t chunk = std::min<std::size_t>(bytes.size(), 1u << 30);
        Check(
            BCryptHashData(FState->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                           static_cast<ULONG>(chunk), 0),
            "BCryptHashData");
        bytes.remove_prefix(chunk);
    }
}

std::string Sha256::Finish() {
    std::array<unsigned char, kDigestBytes> digest{};
    Check(BCryptFinishHash(FState->hash, digest.data(), static_cast<ULONG>(digest.size()), 0),
          "BCryptFinishHash");
    return Hex(digest);
}

#else

struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

namespace {
void Check(int result, const char* what) {
    if (result != 1)
        throw std::runtime_error(std::string("SHA-256 (OpenSSL): ") + what + " failed");
}
}  // namespace

Sha256::Sha256() : FState(std::make_unique<State>()) {
    if (!FState->context) throw std::runtime_error("SHA-256 (OpenSSL): EVP_MD_CTX_new failed");
    Check(EVP_DigestInit_ex(FState->context, EVP_sha256(), nullptr), "EVP_DigestInit_ex");
}

void Sha256::Update(std::string_view bytes) {
    Check(EVP_DigestUpdate(FState->context, bytes.data(), bytes.size()), "EVP_DigestUpdate");
}

std::string Sha256::Finish() {
    std::array<unsigned char, kDigestBytes> digest{};
    unsigned int length = 0;
    Check(EVP_DigestFinal_ex(FState->context, digest.data(), &length), "EVP_DigestFinal_ex");
    return Hex(digest);
}

#endif

Sha256::~Sha256() = default;

}  // namespace hulmaris
