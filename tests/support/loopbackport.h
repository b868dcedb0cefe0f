// A TCP socket bound to a loopback address at a port the system picks: the start of a test server, or of a
// port that refuses connections because nothing listens on it.
#pragma once

#include <cstdint>
#include <string>

namespace Orvik {
namespace VARN {
namespace Testing {

/// A new TCP socket bound to `address` (an IPv4 or IPv6 literal, 127.0.0.1 or ::1) at a free port,
/// which goes to `port`; -1 when that fails (nothing is left open then).
int bindLoopback(uint16_t &port, const std::string &address = "127.0.0.1");

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
