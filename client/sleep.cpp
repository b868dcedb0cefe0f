#include "client/sleep.h"

#include <time.h>

#include <cerrno>

namespace Orvik {
namespace VARN {

namespace {

// A signal that asks for something else than the exit (a status) must not shorten a wait: the rest is
// slept. Every wait is short and polls the exit flag after it.
void realSleep(long microseconds) {
    timespec rest = {time_t(microseconds / 1000000), long(microseconds % 1000000) * 1000};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

SleepCallback sleepHandler = realSleep;

}  // namespace

void SetSleepHandler(SleepCallback callback) { sleepHandler = callback ? callback : realSleep; }

void sleepMicroseconds(long microseconds) { sleepHandler(microseconds); }

}  // namespace VARN
}  // namespace Orvik
