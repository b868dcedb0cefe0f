// Records that a stream asked for again brings a second time: after a reconnection or a restart the
// server sends a stream from the whole second before the end of its last record passed on, and a
// stream that had ended from its first request's start; those records are held back.
#pragma once

#include <vector>

#include "client/datetime.h"

namespace Orvik {
namespace VARN {

class RepeatFilter {
public:
    /// From now on the records of request ID `id` (0 to 65535) are held back while they end at or
    /// before `passedOn`, the end of the last record of the ID's stream passed on so far, until the
    /// first that ends after it; a null `passedOn` holds nothing back. Replaces what the ID held.
    void arm(int id, const Time &passedOn);
    /// True when a record of `id` that ends at `end` is to be held back. The first record after the
    /// armed time disarms the ID; a record without an end time (its header unreadable) passes and
    /// leaves the ID armed.
    bool repeated(int id, const Time &end) {
        if (id < 0 || size_t(id) >= heldUntil.size() || !heldUntil[size_t(id)].valid() || !end.valid())
            return false;
        if (end <= heldUntil[size_t(id)]) return true;
        heldUntil[size_t(id)] = Time();
        return false;
    }
    /// The time up to which records of `id` are held back; null when the ID is not armed.
    Time until(int id) const {
        return id >= 0 && size_t(id) < heldUntil.size() ? heldUntil[size_t(id)] : Time();
    }
    /// Disarms every ID: the session's IDs are gone.
    void clear() { heldUntil.clear(); }

private:
    /// By request ID, the time up to which records are held back; null when the ID is not armed.
    std::vector<Time> heldUntil;
};

}  // namespace VARN
}  // namespace Orvik
