// The SIGUSR1 handler and the flag and event counter it sets.
#include "app/status/statusrequest.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

namespace Orvik {
namespace VARN {

namespace {

volatile sig_atomic_t requested = 0;
/// An event counter: the handler adds one, taking the request empties it.
int wakeFd = -1;
bool installed = false;

void onStatusSignal(int) {
    const int error = errno;
    requested = 1;
    const uint64_t one = 1;
    const ssize_t written = wakeFd >= 0 ? write(wakeFd, &one, sizeof(one)) : 0;
    (void)written;  // only a full counter fails, and a full counter is readable already
    errno = error;
}

}  // namespace

void installStatusRequest() {
    if (installed) return;
    installed = true;
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    struct sigaction action = {};
    action.sa_handler = onStatusSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
}

bool takeStatusRequest() {
    if (!requested) return false;
    // With the signal held back, the flag and the counter change together: a request that came
    // between clearing one and emptying the other would leave the descriptor readable without a
    // request (a read would wake for nothing, again and again) or the other way round.
    sigset_t status, previous;
    sigemptyset(&status);
    sigaddset(&status, SIGUSR1);
    sigprocmask(SIG_BLOCK, &status, &previous);
    requested = 0;
    uint64_t count;
    const ssize_t emptied = wakeFd >= 0 ? read(wakeFd, &count, sizeof(count)) : 0;
    (void)emptied;  // only an empty counter fails, and emptying it is all that is asked
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return true;
}

int statusRequestDescriptor() { return wakeFd; }

}  // namespace VARN
}  // namespace Orvik
