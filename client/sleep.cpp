#include "client/sleep.h"

#include <unistd.h>

namespace Orvik {
namespace VARN {

namespace {

void realSleep(long microseconds) { usleep(useconds_t(microseconds)); }

SleepCallback sleepHandler = realSleep;

}  // namespace

void SetSleepHandler(SleepCallback callback) { sleepHandler = callback ? callback : realSleep; }

void sleepMicroseconds(long microseconds) { sleepHandler(microseconds); }

}  // namespace VARN
}  // namespace Orvik
