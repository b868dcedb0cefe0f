// The plugin's log writers: the formatted text goes to the sink, by default with a newline on
// standard error.
#include "client/logwriters.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace Orvik {
namespace VARN {

namespace {

// The text and its newline leave in one write on the unbuffered standard error, so that a line
// never interleaves with another process's output on the same descriptor.
void printOnStandardError(LogLevel, const char *text) { fprintf(stderr, "%s\n", text); }

LogSink sink = printOnStandardError;

void writeFormatted(LogLevel level, const char *format, va_list args) {
    // Log lines are short: the buffer on the stack serves nearly all, the heap the rest.
    char line[512];
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(line, sizeof(line), format, args);
    if (length >= 0 && size_t(length) < sizeof(line)) {
        sink(level, line);
    } else if (length >= 0) {
        std::string longer(size_t(length) + 1, '\0');
        vsnprintf(&longer[0], longer.size(), format, again);
        sink(level, longer.c_str());
    }
    va_end(again);
}

struct LogChannel {
    LogLevel level;
    LogCallback writer;
};

}  // namespace

#define VARN_DEFINE_WRITER(name, level)      \
    void name(const char *format, ...) {     \
        va_list args;                        \
        va_start(args, format);              \
        writeFormatted(level, format, args); \
        va_end(args);                        \
    }

VARN_DEFINE_WRITER(LogError, LL_ERROR)
VARN_DEFINE_WRITER(LogWarning, LL_WARNING)
VARN_DEFINE_WRITER(LogInfo, LL_INFO)
VARN_DEFINE_WRITER(LogDebug, LL_DEBUG)

#undef VARN_DEFINE_WRITER

LogSink setLogSink(LogSink replacement) {
    const LogSink replaced = sink == printOnStandardError ? nullptr : sink;
    sink = replacement ? replacement : printOnStandardError;
    return replaced;
}

void writeLogLine(LogLevel level, const char *text) { sink(level, text); }

void installLogWriters(uint32_t verbosity) {
    const LogChannel channels[] = {
        {LL_ERROR, LogError}, {LL_WARNING, LogWarning}, {LL_INFO, LogInfo}, {LL_DEBUG, LogDebug}};
    for (uint32_t i = 0; i < verbosity && i < sizeof(channels) / sizeof(channels[0]); ++i)
        SetLogHandler(channels[i].level, channels[i].writer);
}

}  // namespace VARN
}  // namespace Orvik
