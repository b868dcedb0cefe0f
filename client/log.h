// Process-wide table of log callbacks, one slot per level: a level whose slot is empty is silent,
// and its call sites neither format nor evaluate their message arguments.
#pragma once

namespace Orvik {
namespace VARN {

/// Numeric level of a message; only 1, 2, 4 and 5 are used.
enum LogLevel : int { LL_ERROR = 1, LL_WARNING = 2, LL_INFO = 4, LL_DEBUG = 5 };

/// A log callback has the shape of printf: a format and its arguments, no trailing newline.
typedef void (*LogCallback)(const char *format, ...);

constexpr int LogLevelCount = 6;

/// Slots 0..5 indexed by level; null means the level is off. All null at process start.
extern LogCallback LogHandler[LogLevelCount];

/// Stores the callback in slot `level`; no range check.
void SetLogHandler(LogLevel level, LogCallback callback);

}  // namespace VARN
}  // namespace Orvik

// Logging call sites: one table read and one test when the level is off.
#define VARN_LOG(level, ...)                                                        \
    do {                                                                            \
        ::Orvik::VARN::LogCallback varn_log_cb_ = ::Orvik::VARN::LogHandler[level]; \
        if (varn_log_cb_) varn_log_cb_(__VA_ARGS__);                                \
    } while (0)

#define VARN_ERROR(...) VARN_LOG(::Orvik::VARN::LL_ERROR, __VA_ARGS__)
#define VARN_WARNING(...) VARN_LOG(::Orvik::VARN::LL_WARNING, __VA_ARGS__)
#define VARN_INFO(...) VARN_LOG(::Orvik::VARN::LL_INFO, __VA_ARGS__)
#define VARN_DEBUG(...) VARN_LOG(::Orvik::VARN::LL_DEBUG, __VA_ARGS__)
