// The plugin's log writers, which print every line on standard error, and their installation into
// the log table by verbosity.
#pragma once

#include <cstdint>

namespace Orvik {
namespace VARN {

/// Each prints the formatted text and one newline on standard error, nothing else; output errors
/// are ignored. Called directly for messages that must appear at every verbosity.
void LogError(const char *format, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void LogInfo(const char *format, ...) __attribute__((format(printf, 1, 2)));
void LogDebug(const char *format, ...) __attribute__((format(printf, 1, 2)));

/// Installs the writers of the first `verbosity` levels of error, warning, info, debug; 0 installs
/// none and anything above 4 installs all four.
void installLogWriters(uint32_t verbosity);

}  // namespace VARN
}  // namespace Orvik
