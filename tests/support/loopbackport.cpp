/*
 * Tries the address as an IPv4 literal, then as IPv6, binds a stream socket to it with the port
 * field left zero so that the system picks one, and reads the chosen port back. Listening is left
 * to the caller.
 */
#include "tests/support/loopbackport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Orvik {
namespace VARN {
namespace Testing {

int bindLoopback(uint16_t &port, const std::string &address) {
    sockaddr_storage storage{};
    sockaddr_in *v4 = reinterpret_cast<sockaddr_in *>(&storage);
    sockaddr_in6 *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    socklen_t length;
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof(*v4);
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof(*v6);
    } else {
        return -1;
    }
    const int fd = socket(storage.ss_family, SOCK_STREAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    // getsockname has overwritten storage with the bound address, so the port field is no longer
    // zero; it is in network byte order.
    port = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    return fd;
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
