// Keeps libmseed's own diagnostics off standard error, where only the plugin's log lines belong;
// every unit that calls into libmseed goes through this first.
#pragma once

namespace Orvik {
namespace VARN {

/// Routes libmseed's log and error output to a sink that drops it. Idempotent; the first call wins
/// for the whole process.
void silenceLibmseedLog();

}  // namespace VARN
}  // namespace Orvik
