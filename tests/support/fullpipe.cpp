// A filled pipe for tests of writers that must never wait.
#include "tests/support/fullpipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Orvik {
namespace VARN {
namespace Testing {

FullPipe::FullPipe(bool nonBlocking) {
    // Non-blocking at first, so that the filling loop ends with an error once the pipe is full
    // instead of hanging.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    fcntl(fds[1], F_SETPIPE_SZ, 8192);
    const std::string block(512, 'x');
    for (;;) {
        const ssize_t written = write(fds[1], block.data(), block.size());
        if (written <= 0) break;
        fillLeft += size_t(written);
    }
    // Only the write end goes back to blocking; the read end stays non-blocking, which lets
    // drain() stop at an empty pipe.
    if (!nonBlocking) fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);
}

FullPipe::~FullPipe() {
    for (int fd : fds)
        if (fd >= 0) close(fd);
}

std::string FullPipe::drain() {
    std::string got;
    char block[4096];
    for (;;) {
        const ssize_t count = read(fds[0], block, sizeof(block));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        // The filling comes out first: with 1000 bytes of it left, a read of 4096 drops 1000 and
        // keeps 3096.
        const size_t filling = std::min(fillLeft, size_t(count));
        fillLeft -= filling;
        got.append(block + filling, size_t(count) - filling);
    }
    return got;
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
