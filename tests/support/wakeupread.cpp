// The wake-up read of a socket test.
#include "tests/support/wakeupread.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <thread>

namespace Orvik {
namespace VARN {
namespace Testing {

namespace {

// Interrupts one read twice before its real end and reports what came of it. While the calling
// thread reads, a helper thread makes the wake-up descriptor readable, sends SIGUSR2 and calls
// release, with a pause before each. The signal needs a handler, even an empty one, because an
// ignored signal would not interrupt a system call.
void ignore(int) {}

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

}  // namespace

WakeupRead readThroughWakeups(Socket &socket, const std::function<void()> &release, bool waitOn) {
    WakeupRead outcome;
    const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    socket.setWakeup(wake, [&] {
        ++outcome.wakes;
        uint64_t count;
        // An eventfd stays readable until its count is read, so without this one wake-up would
        // show again and again.
        const ssize_t emptied = read(wake, &count, sizeof(count));
        (void)emptied;
        return waitOn;
    });
    struct sigaction action = {}, previous;
    action.sa_handler = ignore;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR2, &action, &previous);

    const pthread_t reader = pthread_self();
    std::thread waker([&] {
        pause();
        const uint64_t one = 1;
        const ssize_t written = write(wake, &one, sizeof(one));
        (void)written;
        pause();
        pthread_kill(reader, SIGUSR2);
        pause();
        release();
    });
    char buffer[64];
    outcome.result = socket.read(buffer, int(sizeof(buffer)));
    // Saved at once, before the calls below can change errno.
    outcome.error = errno;
    if (outcome.result > 0) outcome.data.assign(buffer, size_t(outcome.result));
    // The thread must be done before the old signal action returns and the descriptor closes,
    // since it uses both.
    waker.join();
    sigaction(SIGUSR2, &previous, nullptr);
    // The callback refers to locals of this function and must not outlive them.
    socket.setWakeup(-1, nullptr);
    close(wake);
    return outcome;
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
