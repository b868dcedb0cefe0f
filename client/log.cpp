// The log callback table.
#include "client/log.h"

namespace Orvik {
namespace VARN {

LogCallback LogHandler[LogLevelCount] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

void SetLogHandler(LogLevel level, LogCallback callback) { LogHandler[level] = callback; }

}  // namespace VARN
}  // namespace Orvik
