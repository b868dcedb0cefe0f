// The times up to which each request ID's records are held back.
#include "app/repeatfilter.h"

#include "client/sessiontable.h"

namespace Orvik {
namespace VARN {

void RepeatFilter::arm(int id, const Time &passedOn) {
    if (id < 0 || id > MaxPacketRequestID) return;
    if (size_t(id) >= heldUntil.size()) {
        // A null time holds nothing back: only an ID with a time needs a slot.
        if (!passedOn.valid()) return;
        heldUntil.resize(size_t(id) + 1);
    }
    heldUntil[size_t(id)] = passedOn;
}

}  // namespace VARN
}  // namespace Orvik
