// The warning slot pointed at the condition log for the time a record is read.
#include "app/status/recordwarnings.h"

#include <cstdarg>

namespace Orvik {
namespace VARN {

namespace {

// The one scope alive: the log table holds plain function pointers, and the process has one thread.
ConditionLog *scopeLog = nullptr;
const std::string *scopeStream = nullptr;
LogCallback scopeWriter = nullptr;

}  // namespace

RecordWarnings::RecordWarnings(ConditionLog &log, const std::string &stream) {
    scopeLog = &log;
    scopeStream = &stream;
    scopeWriter = LogHandler[LL_WARNING];
    LogHandler[LL_WARNING] = route;
}

RecordWarnings::~RecordWarnings() {
    LogHandler[LL_WARNING] = scopeWriter;
    scopeLog = nullptr;
    scopeStream = nullptr;
    scopeWriter = nullptr;
}

void RecordWarnings::route(const char *format, ...) {
    va_list args;
    va_start(args, format);
    scopeLog->sayList(Condition::RecordWarning, *scopeStream, scopeWriter, format, args);
    va_end(args);
}

}  // namespace VARN
}  // namespace Orvik
