// The error and warning slots pointed at a list of lines for the time a connection is tried.
#include "app/status/collectedlines.h"

#include <cstdarg>
#include <cstdio>

namespace Orvik {
namespace VARN {

namespace {

// The one scope alive: the log table holds plain function pointers, and the process has one thread.
std::vector<ConditionLog::Line> *collected = nullptr;
LogCallback errorWriter = nullptr;
LogCallback warningWriter = nullptr;

void collect(LogCallback writer, const char *format, va_list args) {
    char line[512];
    vsnprintf(line, sizeof(line), format, args);
    collected->push_back({writer, line});
}

void collectError(const char *format, ...) {
    va_list args;
    va_start(args, format);
    collect(errorWriter, format, args);
    va_end(args);
}

void collectWarning(const char *format, ...) {
    va_list args;
    va_start(args, format);
    collect(warningWriter, format, args);
    va_end(args);
}

}  // namespace

CollectedLines::CollectedLines(std::vector<ConditionLog::Line> &lines) {
    collected = &lines;
    errorWriter = LogHandler[LL_ERROR];
    warningWriter = LogHandler[LL_WARNING];
    LogHandler[LL_ERROR] = collectError;
    LogHandler[LL_WARNING] = collectWarning;
}

CollectedLines::~CollectedLines() {
    LogHandler[LL_ERROR] = errorWriter;
    LogHandler[LL_WARNING] = warningWriter;
    collected = nullptr;
}

}  // namespace VARN
}  // namespace Orvik
