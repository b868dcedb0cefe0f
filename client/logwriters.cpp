// The plugin's log writers: the formatted text goes to the sink, by default with a newline on
// standard error, which is written only as far as it takes lines without waiting.
#include "client/logwriters.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace Orvik {
namespace VARN {

namespace {

// Standard error may be a pipe whose reader has stalled. Waiting on it would hold the whole plugin
// (a signal's exit included), so a line it cannot take now is dropped and counted instead, and the
// count is said before the next line that goes out.
uint64_t droppedLines = 0;
// A line went out only in part: the next text starts on a line of its own.
bool lineCut = false;
// The line being written, kept from line to line so that writing allocates nothing.
std::string pending;

// Writes as much of `size` bytes as standard error takes without waiting: pieces of at most
// PIPE_BUF bytes, each only once poll finds room, which for a pipe means room for the whole piece.
// Returns the bytes written.
size_t writeWithoutWaiting(const char *data, size_t size) {
    size_t done = 0;
    while (done < size) {
        pollfd out = {STDERR_FILENO, POLLOUT, 0};
        if (poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0) break;
        const ssize_t written = write(STDERR_FILENO, data + done, std::min(size - done, size_t(PIPE_BUF)));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done += size_t(written);
    }
    return done;
}

// One line: the text and its newline, in one write when it fits a pipe's atomic size, so that it
// does not interleave with another process's output on the same descriptor. False when none of the
// line went out.
bool emitLine(const char *text) {
    pending.assign(lineCut ? "\n" : "");
    const size_t start = pending.size();
    pending.append(text);
    pending.push_back('\n');
    const int error = errno;
    const size_t written = writeWithoutWaiting(pending.data(), pending.size());
    errno = error;
    if (written < start) return false;
    lineCut = written > start && written < pending.size();
    return written > start;
}

void printOnStandardError(LogLevel, const char *text) {
    if (droppedLines > 0) {
        char notice[96];
        snprintf(notice, sizeof(notice), "%llu log lines were dropped while standard error took none",
                 static_cast<unsigned long long>(droppedLines));
        if (!emitLine(notice)) {
            ++droppedLines;
            return;
        }
        droppedLines = 0;
    }
    if (!emitLine(text)) ++droppedLines;
}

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
