// Test fixtures that capture log lines so that tests assert on their exact text and level instead
// of printing them: LogCapture fills every slot of the log table, WriterCapture takes the sink of the
// plugin's writers.
#pragma once

#include <string>
#include <vector>

#include "client/log.h"
#include "client/logwriters.h"

namespace Orvik {
namespace VARN {
namespace Testing {

struct LogLine {
    int level;
    std::string text;
    bool operator==(const LogLine &o) const { return level == o.level && text == o.text; }
};

/// While alive, every level's slot captures into `lines`; the destructor empties all slots.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    /// Lines captured so far, in order.
    const std::vector<LogLine> &lines() const;
    /// True when a line with exactly this level and text was captured.
    bool has(int level, const std::string &text) const;
    /// The texts of the lines of `level` that start with `prefix`, in order.
    std::vector<std::string> texts(int level, const std::string &prefix = "") const;
    /// All captured texts joined with newlines, for failure messages.
    std::string dump() const;
    void clear();
};

/// While alive, every line of the plugin's writers (LogError and the others, writeLogLine) is kept
/// in `lines` instead of reaching standard error, whether a writer was called directly or through
/// the log table; the destructor puts back the sink it replaced. One at a time.
class WriterCapture {
public:
    WriterCapture();
    ~WriterCapture();
    WriterCapture(const WriterCapture &) = delete;
    WriterCapture &operator=(const WriterCapture &) = delete;

    /// Lines captured so far, in order, each with its writer's level.
    const std::vector<LogLine> &lines() const;
    /// What the default sink would have printed: every text followed by a newline.
    std::string text() const;
    void clear();

private:
    LogSink replaced;
};

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
