// A sleep that returns at once and keeps count, installed for as long as it lives, so that tests of
// the loops that wait 5 seconds between connections take no real time.
#pragma once

#include <functional>

#include "client/sleep.h"

namespace Orvik {
namespace VARN {
namespace Testing {

class FakeSleep {
public:
    /// Installs itself; `onSleep`, when given, runs at each sleep (for example to raise a signal
    /// while the code under test waits).
    explicit FakeSleep(std::function<void()> onSleep = nullptr);
    /// Puts back the sleep that was installed before.
    ~FakeSleep();
    FakeSleep(const FakeSleep &) = delete;
    FakeSleep &operator=(const FakeSleep &) = delete;

    /// Sleeps asked for so far.
    int calls() const { return count; }
    /// Their sum, in microseconds.
    long slept() const { return total; }

private:
    static void sleep(long microseconds);

    std::function<void()> onSleep;
    int count = 0;
    long total = 0;
    FakeSleep *previous;
};

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
