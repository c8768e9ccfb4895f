#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvell::testing {

// A bare TCP peer, for the exact bytes below the client and the end of the stream.
class RawPeer {
public:
    explicit RawPeer(std::uint16_t port) : FFd(socket(AF_INET, SOCK_STREAM, 0)) {
        timeval limit{5, 0};  // no test waits on a silent simulator for ever
        setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
    }
    ~RawPeer() { close(FFd); }

    void Send(std::string_view bytes) {
        ASSERT_EQ(send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Reads until `count` bytes have come, the stream ends or five seconds pass in silence.
    std::string Read(std::size_t count) {
        std::string got;
        char chunk[65536];
        ssize_t n;
        while (got.size() < count && (n = recv(FFd, chunk, sizeof chunk, 0)) > 0)
            got.append(chunk, static_cast<std::size_t>(n));
        return got;
    }

    std::string ReadToEnd() { return Read(std::string::npos); }

private:
    int FFd;
};

}  // namespace quorvell::testing
