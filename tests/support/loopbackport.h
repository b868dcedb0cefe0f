// A TCP socket bound to 127.0.0.1 at a port the system picks: the start of a test server, or of a
// port that refuses connections because nothing listens on it.
#pragma once

#include <cstdint>

namespace Orvik {
namespace VARN {
namespace Testing {

/// A new TCP socket bound to 127.0.0.1 at a free port, which goes to `port`; -1 when that fails
/// (nothing is left open then).
int bindLoopback(uint16_t &port);

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
