// The plugin's log writers: the formatted text and a newline on standard error.
#include "app/logwriters.h"

#include <cstdarg>
#include <cstdio>

#include "client/log.h"

namespace Orvik {
namespace VARN {

namespace {

// Takes a va_list because a variadic function cannot pass its "..." on to another; the list is
// used up by the one vfprintf call.
void writeLine(const char *format, va_list args) {
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}

struct LogChannel {
    LogLevel level;
    LogCallback writer;
};

}  // namespace

// va_start and va_end must stand in the same function as the "...", so each writer gets its own
// copy of this body.
#define VARN_DEFINE_WRITER(name)         \
    void name(const char *format, ...) { \
        va_list args;                    \
        va_start(args, format);          \
        writeLine(format, args);         \
        va_end(args);                    \
    }

VARN_DEFINE_WRITER(LogError)
VARN_DEFINE_WRITER(LogWarning)
VARN_DEFINE_WRITER(LogInfo)
VARN_DEFINE_WRITER(LogDebug)

#undef VARN_DEFINE_WRITER

void installLogWriters(uint32_t verbosity) {
    // The order gives verbosity its meaning: a value of 2 installs the error and warning writers
    // and leaves the info and debug handlers as they were.
    const LogChannel channels[] = {
        {LL_ERROR, LogError}, {LL_WARNING, LogWarning}, {LL_INFO, LogInfo}, {LL_DEBUG, LogDebug}};
    for (uint32_t i = 0; i < verbosity && i < sizeof(channels) / sizeof(channels[0]); ++i)
        SetLogHandler(channels[i].level, channels[i].writer);
}

}  // namespace VARN
}  // namespace Orvik
