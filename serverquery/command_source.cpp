#include "command_source.h"

#include <istream>

namespace quorvell {
namespace {

const std::streampos kNoPosition(-1);

}  // namespace

IstreamSource::IstreamSource(std::istream& stream) : FStream(stream) {
    // A stream that cannot tell sets its fail bit doing so: the state it had is put back.
    const std::ios_base::iostate state = FStream.rdstate();
    FStart = FStream.tellg();
    if (FStart == kNoPosition) FStream.clear(state);
}

std::size_t IstreamSource::Read(std::span<char> into) {
    FStream.read(into.data(), static_cast<std::streamsize>(into.size()));
    const auto count = static_cast<std::size_t>(FStream.gcount());
    if (count == 0 && FStream.bad()) throw Unreadable{};
    return count;
}

bool IstreamSource::Rewind() {
    if (FStart == kNoPosition) return false;
    FStream.clear();
    return static_cast<bool>(FStream.seekg(FStart));
}

}  // namespace quorvell
