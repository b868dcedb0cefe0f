// A loopback port held bound but never listening: a connect there is refused for as long as the object
// lives, and no other test can take the port over in the meantime.
#pragma once

#include <cstdint>
#include <string>

namespace Orvik {
namespace VARN {
namespace Testing {

class ClosedPort {
public:
    /// Held on `address`, 127.0.0.1 or ::1.
    explicit ClosedPort(const std::string &address = "127.0.0.1");
    ~ClosedPort();
    ClosedPort(const ClosedPort &) = delete;
    ClosedPort &operator=(const ClosedPort &) = delete;

    uint16_t port() const { return number; }
    /// "127.0.0.1:PORT", as the plugin's -I takes it.
    std::string address() const { return "127.0.0.1:" + std::to_string(number); }

private:
    uint16_t number = 0;  ///< before fd: set while fd is initialised
    int fd;
};

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
