// The process's one way to sleep: every wait of the plugin goes through a replaceable function, so
// that tests of the loops that wait run without sitting out real time.
#pragma once

namespace Orvik {
namespace VARN {

/// Sleeps `microseconds`; a signal does not end the sleep early.
typedef void (*SleepCallback)(long microseconds);

/// Replaces the sleep function; null restores the real one (nanosleep, which sleeps the rest of the
/// time after a signal).
void SetSleepHandler(SleepCallback callback);

/// Sleeps through the installed function.
void sleepMicroseconds(long microseconds);

}  // namespace VARN
}  // namespace Orvik
