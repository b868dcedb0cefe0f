// Stepwise bulk reads.
#include "client/bulkread.h"

#include <algorithm>

namespace Orvik {
namespace VARN {

size_t bulkRead(std::streambuf &buf, std::vector<char> &target, size_t count) {
    // The bytes the target already holds are overwritten, not cleared first: a record read into the
    // buffer of the record before it costs no zero fill.
    size_t got = 0;
    while (got < count) {
        size_t step = std::min(count - got, std::max(BulkReadStep, got));
        if (target.size() < got + step) {
            // reserve before resize: resize alone may double the capacity beyond the step.
            target.reserve(got + step);
            target.resize(got + step);
        }
        size_t arrived =
            static_cast<size_t>(buf.sgetn(target.data() + got, static_cast<std::streamsize>(step)));
        got += arrived;
        if (arrived < step) break;
    }
    target.resize(got);
    return got;
}

}  // namespace VARN
}  // namespace Orvik
