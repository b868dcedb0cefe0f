// The listening socket on a loopback address, and accepting one client at a time.
#pragma once

#include <cstdint>
#include <string>

namespace Orvik {
namespace VARN {
namespace Sim {

class Listener {
public:
    Listener() = default;
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    /// Binds `address` (an IPv4 address in 127.0.0.0/8 or ::1) and `port` (0 picks a free one) and
    /// listens. False (logged) otherwise.
    bool open(const std::string &address, uint16_t port);

    /// The port actually bound.
    uint16_t port() const { return boundPort; }

    /// Waits for the next client; its socket, or -1 when a stop was requested or accept failed.
    int accept(std::string &peerName);

private:
    int fd = -1;
    uint16_t boundPort = 0;
};

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
