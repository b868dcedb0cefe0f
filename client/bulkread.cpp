// Reads straight out of a stream buffer's get area, refilled whenever it runs dry.
#include "client/bulkread.h"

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

}  // namespace VARN
}  // namespace Orvik
