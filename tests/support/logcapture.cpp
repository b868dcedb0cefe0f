// Capturing log callbacks, one per level, and a capturing sink for the writers.
#include "tests/support/logcapture.h"

#include <cstdarg>
#include <cstdio>

namespace Orvik {
namespace VARN {
namespace Testing {

namespace {

// At file scope because the log table calls plain functions that have no object to write to. All
// LogCapture instances therefore share these lines, and creating or destroying one empties them.
std::vector<LogLine> captured;

// The handler is passed only the format and its arguments, so each level needs its own instance to
// know which level it records.
template <int Level>
void capture(const char *format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    // Text beyond 4095 characters is cut off, never written past the buffer.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    captured.push_back({Level, text});
}

std::vector<LogLine> written;

void keep(LogLevel level, const char *text) { written.push_back({level, text}); }

}  // namespace

LogCapture::LogCapture() {
    captured.clear();
    SetLogHandler(LogLevel(0), capture<0>);
    SetLogHandler(LL_ERROR, capture<LL_ERROR>);
    SetLogHandler(LL_WARNING, capture<LL_WARNING>);
    SetLogHandler(LogLevel(3), capture<3>);
    SetLogHandler(LL_INFO, capture<LL_INFO>);
    SetLogHandler(LL_DEBUG, capture<LL_DEBUG>);
}

LogCapture::~LogCapture() {
    // Slots are emptied, not put back to the handlers they had before the capture.
    for (int level = 0; level < LogLevelCount; ++level) SetLogHandler(LogLevel(level), nullptr);
    captured.clear();
}

// Refers to the live list, so it grows with later log calls and is emptied by clear().
const std::vector<LogLine> &LogCapture::lines() const { return captured; }

bool LogCapture::has(int level, const std::string &text) const {
    for (const LogLine &line : captured)
        if (line.level == level && line.text == text) return true;
    return false;
}

std::vector<std::string> LogCapture::texts(int level, const std::string &prefix) const {
    std::vector<std::string> found;
    // An empty prefix matches every line of the level; a text shorter than the prefix does not
    // match.
    for (const LogLine &line : lines())
        if (line.level == level && line.text.compare(0, prefix.size(), prefix) == 0)
            found.push_back(line.text);
    return found;
}

std::string LogCapture::dump() const {
    std::string all;
    for (const LogLine &line : captured) all += std::to_string(line.level) + ": " + line.text + "\n";
    return all;
}

void LogCapture::clear() { captured.clear(); }

// setLogSink hands back the sink it replaces, kept for the destructor. Lines left from an earlier
// capture are dropped here.
WriterCapture::WriterCapture() : replaced(setLogSink(keep)) { written.clear(); }

WriterCapture::~WriterCapture() {
    setLogSink(replaced);
    written.clear();
}

const std::vector<LogLine> &WriterCapture::lines() const { return written; }

std::string WriterCapture::text() const {
    std::string all;
    for (const LogLine &line : written) all += line.text + "\n";
    return all;
}

void WriterCapture::clear() { written.clear(); }

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
