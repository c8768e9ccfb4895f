#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Shared by the fuzz targets: a property that fails aborts with a message, so libFuzzer keeps
// the input that broke it.
namespace quorvell::fuzz {

[[noreturn]] inline void Fail(const char* property) {
    std::fprintf(stderr, "property violated: %s\n", property);
    std::abort();
}

inline void Require(bool holds, const char* property) {
    if (!holds) Fail(property);
}

// Reads the fuzzer's bytes front to back: a few control bytes first, the rest as data.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : FRest(reinterpret_cast<const char*>(data), size) {}

    std::uint8_t Byte() {
        if (FRest.empty()) return 0;
        const auto b = static_cast<std::uint8_t>(FRest.front());
        FRest.remove_prefix(1);
        return b;
    }
    std::string_view Take(std::size_t n) {
        const std::string_view piece = FRest.substr(0, n);
        FRest.remove_prefix(piece.size());
        return piece;
    }
    std::string_view Rest() const { return FRest; }

private:
    std::string_view FRest;
};

// Piece lengths (1 and up) for feeding a stream in chunks, drawn from a small seed so the same
// input always cuts the same way.
class Chunker {
public:
    explicit Chunker(std::uint32_t seed) : FState(seed * 2654435761u + 1) {}
    std::size_t Next() {
        FState = FState * 1103515245u + 12345u;
        const std::uint32_t r = (FState >> 16) & 0x7FFF;
        // Mostly short pieces, sometimes long ones: both orders of cuts matter.
        return (r & 7) == 0 ? 1 + r % 512 : 1 + r % 7;
    }

private:
    std::uint32_t FState;
};

}  // namespace quorvell::fuzz
