// The plugin's log writers, which hand every line to a replaceable sink (standard error unless a
// test installs its own), and their installation into the log table by verbosity.
#pragma once

#include <cstdint>

#include "client/log.h"

namespace Orvik {
namespace VARN {

/// Each formats its text and hands it to the sink as one line of its own level; the default sink
/// prints the text and one newline on standard error, nothing else, and ignores output errors. It
/// never waits for standard error: a line it cannot take at once is dropped, and the number dropped
/// is said in a line of its own before the next line that it takes. Called directly for messages
/// that must appear at every verbosity.
void LogError(const char *format, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void LogInfo(const char *format, ...) __attribute__((format(printf, 1, 2)));
void LogDebug(const char *format, ...) __attribute__((format(printf, 1, 2)));

/// Receives every line the writers produce: the writer's level and the text without the newline,
/// valid during the call only.
typedef void (*LogSink)(LogLevel level, const char *text);

/// Hands the writers' lines to `sink` from now on; null puts back the default, standard error.
/// Returns the sink replaced, null for the default. Not synchronised: swap it while no other
/// thread writes.
LogSink setLogSink(LogSink sink);

/// Hands `text`, already formatted, to the sink as one line of `level`, as the writers do: for text
/// that is no printf format or spans several lines, such as the help text.
void writeLogLine(LogLevel level, const char *text);

/// Installs the writers of the first `verbosity` levels of error, warning, info, debug; 0 installs
/// none and anything above 4 installs all four.
void installLogWriters(uint32_t verbosity);

}  // namespace VARN
}  // namespace Orvik
