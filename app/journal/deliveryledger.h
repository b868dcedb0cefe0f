// Which forwarded records the plugin channel's reader has taken out of the channel. Each record is
// noted with where it ended in the channel (a byte offset counted over everything ever written to it)
// and the state it moved its stream on from, so that a journal written while records still wait in
// the channel claims none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "client/datetime.h"

namespace Orvik {
namespace VARN {

class DeliveryLedger {
public:
    /// `capacity`: the most bytes that can wait unread in the channel (a pipe's size); 0 for a channel
    /// whose writes count as delivered once they return (a file, a device).
    explicit DeliveryLedger(uint64_t capacity = 0) : capacityBytes(capacity) {}

    /// Records that ended this many bytes before the last one noted are certainly read.
    uint64_t capacity() const { return capacityBytes; }
    /// Takes a larger capacity (a reader may enlarge its pipe); a smaller one is ignored, since
    /// records known to be read under the larger one may still be unread. Records that the notes
    /// so far found read stay read.
    void setCapacity(uint64_t capacity);

    /// Notes a forwarded record that ended at channel byte `offset` (offsets never go back) and moved
    /// the stream's state `state` on from `previous`. `state` must stay where it is for as long as the
    /// ledger may hold it (states are never dropped). Costs a store and reads no earlier record, but
    /// for a search once in a quarter of the ring's notes; once the ledger has grown to what the
    /// channel holds it allocates nothing more, as long as each record adds bytes to the channel.
    void note(uint64_t offset, Time &state, const Time &previous) {
        if (count == ring.size()) makeRoom(offset);
        ring[(head + count) & (ring.size() - 1)] = Entry{offset, &state, previous};
        ++count;
    }
    /// Records noted and not yet known to be read.
    size_t size() const { return count - knownRead(); }

    /// While it lives, every stream with a record that ended past `delivered` (the bytes written minus
    /// those still unread) holds its state from before the first such record, so that what is written
    /// meanwhile claims only records the reader took. The destructor puts the states back.
    class Rollback {
    public:
        Rollback(const DeliveryLedger &ledger, uint64_t delivered);
        ~Rollback();
        Rollback(const Rollback &) = delete;
        Rollback &operator=(const Rollback &) = delete;

        /// Records that are not delivered.
        size_t undelivered() const { return saved.size(); }
        /// True for a state that the rollback set back to no time at all: a stream none of whose
        /// records was delivered, which has nothing to claim.
        bool unclaimed(const Time &state) const;

    private:
        /// The states as the rollback found them, newest record first.
        std::vector<std::pair<Time *, Time>> saved;
        /// The states set back to the null time, sorted by address.
        std::vector<const Time *> nulled;
    };

private:
    struct Entry {
        uint64_t offset;
        Time *state;
        Time previous;
    };
    const Entry &at(size_t i) const { return ring[(head + i) & (ring.size() - 1)]; }
    /// How many of the first `end` records ended a whole channel's worth of bytes or more before
    /// `offset`: the channel could not hold both them and the record that ended there.
    size_t readBefore(size_t end, uint64_t offset) const;
    /// The records known to be read: those that ended a whole channel's worth of bytes before the
    /// last one noted.
    size_t knownRead() const { return count > 0 ? readBefore(count - 1, at(count - 1).offset) : 0; }
    /// Lets the first `read` records go.
    void drop(size_t read);
    /// Room in the full ring for a record that ends at `offset`: the records known to be read by then
    /// go, and the ring doubles when that frees less than a quarter of it.
    void makeRoom(uint64_t offset);

    uint64_t capacityBytes;
    /// The records in order of their offsets: `count` of them from `head` on, wrapping; its size is
    /// zero or a power of two. Those known to be read go only when it is full, so that a note does
    /// not read the oldest record, which lies a ring away in memory.
    std::vector<Entry> ring;
    size_t head = 0;
    size_t count = 0;
};

}  // namespace VARN
}  // namespace Orvik
