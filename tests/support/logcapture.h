// Test fixture that installs capturing callbacks in every log slot, so tests assert on the exact
// text and level of the messages a unit logs instead of printing them.
#pragma once

#include <string>
#include <vector>

#include "client/log.h"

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
    /// All captured texts joined with newlines, for failure messages.
    std::string dump() const;
    void clear();
};

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
