// The unread bytes and size of the plugin channel, asked of the kernel.
#include "app/journal/channelgauge.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace Orvik {
namespace VARN {

namespace {

// The system's default of the largest pipe an unprivileged reader can ask for, where its setting
// cannot be read.
constexpr uint64_t LargestPipe = 1048576;

/// The largest pipe an unprivileged reader can make of its pipe (F_SETPIPE_SZ), as the system is set.
uint64_t largestPipe() {
    FILE *setting = fopen("/proc/sys/fs/pipe-max-size", "re");
    if (!setting) return LargestPipe;
    unsigned long long size = 0;
    const bool read = fscanf(setting, "%llu", &size) == 1 && size > 0;
    fclose(setting);
    return read ? uint64_t(size) : LargestPipe;
}

}  // namespace

DescriptorGauge::DescriptorGauge(int channel, Counter counter)
    : fd(-1), counter(counter), kind(Kind::Delivered) {
    struct stat status;
    if (fstat(channel, &status) != 0) return;
    if (S_ISFIFO(status.st_mode)) {
        kind = Kind::Pipe;
        pipeLimit = largestPipe();
    }
    if (S_ISSOCK(status.st_mode)) kind = Kind::Socket;
    // Above the standard streams, which a child started without them may still have to take.
    if (kind != Kind::Delivered) fd = fcntl(channel, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) kind = Kind::Delivered;
}

DescriptorGauge::~DescriptorGauge() {
    if (fd >= 0) close(fd);
}

uint64_t DescriptorGauge::unread() const {
    int bytes = 0;
    switch (kind) {
        case Kind::Delivered:
            return 0;
        case Kind::Pipe:
            if (ioctl(fd, FIONREAD, &bytes) == 0 && bytes >= 0) return uint64_t(bytes);
            return capacity();
        case Kind::Socket:
            if (ioctl(fd, SIOCOUTQ, &bytes) == 0 && bytes >= 0) return uint64_t(bytes);
            return capacity();
    }
    return 0;
}

uint64_t DescriptorGauge::capacity() const {
    switch (kind) {
        case Kind::Delivered:
            return 0;
        case Kind::Pipe: {
            // The reader may enlarge its pipe at any time, up to the limit without privileges and
            // beyond it with them: the larger of the two, so that no record still in it is taken
            // for read.
            const int size = fcntl(fd, F_GETPIPE_SZ);
            return size > 0 ? std::max(uint64_t(size), pipeLimit) : pipeLimit;
        }
        case Kind::Socket: {
            // The kernel may let a send buffer run over its size by one message: twice the size
            // keeps every byte that may still be waiting in view.
            int size = 0;
            socklen_t length = sizeof(size);
            if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) == 0 && size > 0)
                return 2 * uint64_t(size);
            return 2 * LargestPipe;
        }
    }
    return 0;
}

}  // namespace VARN
}  // namespace Orvik
