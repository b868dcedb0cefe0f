// While a connection is tried, the lines that the client library logs as errors or warnings are
// kept with the writers of their slots instead of written, so that the attempt's outcome can be
// said once, with them, while it stays the same.
#pragma once

#include <vector>

#include "client/conditionlog.h"

namespace Orvik {
namespace VARN {

/// For its life, the error and warning slots of the log table append each line, with the writer
/// that the slot held (null when it held none), to `lines`. One at a time; `lines` is not owned and
/// must outlive it.
class CollectedLines {
public:
    explicit CollectedLines(std::vector<ConditionLog::Line> &lines);
    ~CollectedLines();
    CollectedLines(const CollectedLines &) = delete;
    CollectedLines &operator=(const CollectedLines &) = delete;
};

}  // namespace VARN
}  // namespace Orvik
