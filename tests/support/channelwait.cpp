// The call a process waits in, from /proc/PID/syscall; a poll's descriptors from its memory.
#include "tests/support/channelwait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace Orvik {
namespace VARN {
namespace Testing {

namespace {

constexpr int ChannelFd = 63;

/// The poll descriptors at `address` in process `pid`'s memory; empty when they cannot be read.
std::vector<pollfd> pollSet(pid_t pid, uint64_t address, uint64_t count) {
    std::vector<pollfd> waits(count > 64 ? 0 : count);
    const int memory = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (memory < 0) return {};
    const size_t bytes = waits.size() * sizeof(pollfd);
    const bool read = pread(memory, waits.data(), bytes, off_t(address)) == ssize_t(bytes);
    close(memory);
    return read ? waits : std::vector<pollfd>();
}

}  // namespace

bool heldByTheChannel(pid_t pid) {
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string first, second;
    if (!(syscall >> number >> first >> second)) return false;
    const uint64_t address = std::stoull(first, nullptr, 16), count = std::stoull(second, nullptr, 16);
    if (number == SYS_write) return address == ChannelFd;
#ifdef SYS_poll
    if (number != SYS_poll && number != SYS_ppoll) return false;
#else
    if (number != SYS_ppoll) return false;
#endif
    for (const pollfd &wait : pollSet(pid, address, count))
        if (wait.fd == ChannelFd && (wait.events & POLLOUT) != 0) return true;
    return false;
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
