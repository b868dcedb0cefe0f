// A loopback port that never accepts: its listener's queue is held full, so that the system drops
// every further connect's SYN and a connect there waits for an answer that never comes, as with a
// host that drops the packets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Orvik {
namespace VARN {
namespace Testing {

class SilentPort {
public:
    /// Held on 127.0.0.1.
    SilentPort();
    ~SilentPort();
    SilentPort(const SilentPort &) = delete;
    SilentPort &operator=(const SilentPort &) = delete;

    uint16_t port() const { return number; }
    /// "127.0.0.1:PORT", as the plugin's -I takes it.
    std::string address() const { return "127.0.0.1:" + std::to_string(number); }

private:
    uint16_t number = 0;
    int listener = -1;
    std::vector<int> fillers;  ///< the connections that fill the queue, never accepted
};

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
