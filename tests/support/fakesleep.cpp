/*
 * Replaces the sleep handler with one that counts. Instances stack through previous and the newest
 * gets the calls, so they must be destroyed in reverse order of construction.
 */
#include "tests/support/fakesleep.h"

namespace Orvik {
namespace VARN {
namespace Testing {

namespace {

FakeSleep *installed = nullptr;

}  // namespace

FakeSleep::FakeSleep(std::function<void()> onSleep) : onSleep(std::move(onSleep)), previous(installed) {
    installed = this;
    SetSleepHandler(sleep);
}

FakeSleep::~FakeSleep() {
    installed = previous;
    SetSleepHandler(previous ? sleep : nullptr);
}

void FakeSleep::sleep(long microseconds) {
    ++installed->count;
    installed->total += microseconds;
    // Runs after counting, so the callback sees this sleep included.
    if (installed->onSleep) installed->onSleep();
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
