// While a record is read, the warnings that the client library logs about it go through the
// condition log under the record's stream, so that a damaged stream does not say them per record.
#pragma once

#include <string>

#include "client/conditionlog.h"
#include "client/log.h"

namespace Orvik {
namespace VARN {

/// For its life, the warning slot of the log table counts each line under Condition::RecordWarning
/// for `stream` and says the first through the writer that the slot held (none when it held none).
/// One at a time; nothing is owned, and both must outlive it.
class RecordWarnings {
public:
    RecordWarnings(ConditionLog &log, const std::string &stream);
    ~RecordWarnings();
    RecordWarnings(const RecordWarnings &) = delete;
    RecordWarnings &operator=(const RecordWarnings &) = delete;

private:
    static void route(const char *format, ...) __attribute__((format(printf, 1, 2)));
};

}  // namespace VARN
}  // namespace Orvik
