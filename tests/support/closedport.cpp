/*
 * Binds a loopback port during construction, storing its number and descriptor together, and
 * releases the descriptor on destruction.
 */
#include "tests/support/closedport.h"

#include <unistd.h>

#include "tests/support/loopbackport.h"

namespace Orvik {
namespace VARN {
namespace Testing {

ClosedPort::ClosedPort(const std::string &address) : fd(bindLoopback(number, address)) {}

ClosedPort::~ClosedPort() {
    if (fd >= 0) close(fd);
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
