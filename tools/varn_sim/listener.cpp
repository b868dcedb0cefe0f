/*
 * Opens a listening TCP socket on a loopback address and hands out connected clients one by one.
 * open must succeed before accept and port are of use; it stores the port and the descriptor,
 * which the destructor closes. accept waits in short polls so that a stop request ends the wait,
 * and the descriptor it returns is the caller's to close.
 */
#include "tools/varn_sim/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client/log.h"
#include "tools/varn_sim/stop.h"

namespace Orvik {
namespace VARN {
namespace Sim {

Listener::~Listener() {
    if (fd >= 0) ::close(fd);
}

bool Listener::open(const std::string &address, uint16_t port) {
    sockaddr_storage storage{};
    socklen_t length;
    sockaddr_in *v4 = reinterpret_cast<sockaddr_in *>(&storage);
    sockaddr_in6 *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    // inet_pton returns 1 only for a valid address of the family, so the text itself picks IPv4 or
    // IPv6; a host name such as localhost matches neither and is refused.
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127) {
            VARN_ERROR("%s is not a loopback address; the simulator listens on loopback only",
                       address.c_str());
            return false;
        }
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(*v4);
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) {
            VARN_ERROR("%s is not a loopback address; the simulator listens on loopback only",
                       address.c_str());
            return false;
        }
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(*v6);
    } else {
        VARN_ERROR("invalid listen address: %s", address.c_str());
        return false;
    }
    fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // SO_REUSEADDR lets a restarted simulator bind its port while old connections are still in
    // TIME_WAIT. On failure fd stays set and the destructor closes it.
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 || ::listen(fd, 8) != 0) {
        VARN_ERROR("cannot listen on %s port %u: %s", address.c_str(), port, std::strerror(errno));
        return false;
    }
    // Port 0 makes the kernel choose, so the real number has to be read back.
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length) != 0) {
        VARN_ERROR("cannot read the bound port: %s", std::strerror(errno));
        return false;
    }
    boundPort = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    return true;
}

int Listener::accept(std::string &peerName) {
    while (!stopRequested()) {
        pollfd p{fd, POLLIN, 0};
        // Both a timeout (0) and an interrupted poll (-1) lead back to the stop check.
        if (::poll(&p, 1, PollInterval) <= 0) continue;
        sockaddr_storage storage{};
        socklen_t length = sizeof(storage);
        int client = ::accept4(fd, reinterpret_cast<sockaddr *>(&storage), &length, SOCK_CLOEXEC);
        if (client < 0) {
            // The client may be gone between poll and accept4, which is no reason to end the
            // server.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            VARN_ERROR("accept failed: %s", std::strerror(errno));
            return -1;
        }
        char host[INET6_ADDRSTRLEN] = "?";
        const void *addr =
            storage.ss_family == AF_INET
                ? static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(&storage)->sin_addr)
                : static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_addr);
        inet_ntop(storage.ss_family, addr, host, sizeof(host));
        peerName = host;
        return client;
    }
    return -1;
}

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
