#include "tests/support/closedport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace Orvik {
namespace VARN {
namespace Testing {

ClosedPort::ClosedPort() : fd(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    number = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() {
    if (fd >= 0) close(fd);
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
