#pragma once

#include <cstddef>
#include <ios>
#include <iosfwd>
#include <span>

namespace quorvell {

// What follows a command's text on its line (a snapshot being deployed), read in pieces as it
// is sent, so it is never held whole.
class CommandSource {
public:
    // Thrown by Read when the source cannot be read.
    struct Unreadable {};

    virtual ~CommandSource() = default;
    // Up to into.size() bytes; 0 at the end.
    virtual std::size_t Read(std::span<char> into) = 0;
    // Goes back to where the source began, so the command can be sent again whole; false when
    // it cannot, and the source is then left as it was.
    virtual bool Rewind() = 0;
};

// A source read from a stream, from where the stream stands when the source is made. A stream
// that cannot tell its position (a pipe) is read once and never rewound.
class IstreamSource : public CommandSource {
public:
    explicit IstreamSource(std::istream& stream);

    std::size_t Read(std::span<char> into) override;
    bool Rewind() override;

private:
    std::istream& FStream;
    std::streampos FStart;  // -1: no position to go back to
};

}  // namespace quorvell
