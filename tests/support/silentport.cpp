// A listener whose queue is full: the port that never accepts.
#include "tests/support/silentport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/support/loopbackport.h"

namespace Orvik {
namespace VARN {
namespace Testing {

SilentPort::SilentPort() : listener(bindLoopback(number)) {
    // A backlog of 0 holds one connection; the second makes sure the queue is full whatever the
    // system adds to the backlog.
    if (listener < 0 || listen(listener, 0) != 0) return;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(number);
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    for (int i = 0; i < 2; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
        fillers.push_back(fd);
    }
    // The handshakes of the fillers complete at once on loopback, but in the background.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

SilentPort::~SilentPort() {
    for (int fd : fillers) close(fd);
    if (listener >= 0) close(listener);
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
