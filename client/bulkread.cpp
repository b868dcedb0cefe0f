// Stepwise bulk reads.
#include "client/bulkread.h"

#include <algorithm>

namespace Orvik {
namespace VARN {

size_t readBytesRefilling(std::streambuf &buf, char *dest, size_t count) {
    size_t got = 0;
    for (;;) {
        const size_t step = std::min(GetArea::visible(buf), count - got);
        if (step > 0) {
            std::memcpy(dest + got, GetArea::next(buf), step);
            GetArea::advance(buf, step);
            got += step;
        }
        if (got == count) return got;
        // An empty get area is refilled; a buffer at its end, or one that keeps no get area, gives the
        // rest its own way.
        if (std::streambuf::traits_type::eq_int_type(buf.sgetc(), std::streambuf::traits_type::eof()) ||
            GetArea::visible(buf) == 0)
            return got + size_t(buf.sgetn(dest + got, std::streamsize(count - got)));
    }
}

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
        size_t arrived = readBytes(buf, target.data() + got, step);
        got += arrived;
        if (arrived < step) break;
    }
    target.resize(got);
    return got;
}

}  // namespace VARN
}  // namespace Orvik
