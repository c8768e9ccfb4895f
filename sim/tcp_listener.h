#pragma once

#include <cstdint>
#include <memory>

#include "instance.h"

namespace quorvell::sim {

// The plain TCP front end: accepts connections on 127.0.0.1 and serves each with the instance
// on a thread of its own, until SIGINT or SIGTERM, or until `maxConnections` (0: no limit)
// have ended.
class TcpListener {
public:
    // Throws std::runtime_error when it cannot listen.
    TcpListener(Instance& instance, std::uint16_t port, long maxConnections);
    ~TcpListener();

    std::uint16_t Port() const;
    void Run();

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

}  // namespace quorvell::sim
