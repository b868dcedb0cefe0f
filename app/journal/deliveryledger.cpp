// The ledger of records in the plugin channel, a ring that keeps what the channel can hold.
#include "app/journal/deliveryledger.h"

#include <algorithm>

namespace Orvik {
namespace VARN {

void DeliveryLedger::setCapacity(uint64_t capacity) {
    if (capacity <= capacityBytes) return;
    drop(knownRead());
    capacityBytes = capacity;
}

size_t DeliveryLedger::readBefore(size_t end, uint64_t offset) const {
    size_t first = 0;
    while (first < end) {
        const size_t middle = first + (end - first) / 2;
        if (at(middle).offset + capacityBytes <= offset)
            first = middle + 1;
        else
            end = middle;
    }
    return first;
}

void DeliveryLedger::drop(size_t read) {
    if (read == 0) return;
    head = (head + read) & (ring.size() - 1);
    count -= read;
}

void DeliveryLedger::makeRoom(uint64_t offset) {
    drop(readBefore(count, offset));
    if (!ring.empty() && count <= ring.size() - ring.size() / 4) return;
    std::vector<Entry> grown(ring.empty() ? 64 : ring.size() * 2);
    for (size_t i = 0; i < count; ++i) grown[i] = at(i);
    ring.swap(grown);
    head = 0;
}

DeliveryLedger::Rollback::Rollback(const DeliveryLedger &ledger, uint64_t delivered) {
    // From the newest record back to the oldest one not delivered: each sets its stream back to
    // what it found, so a stream ends up where its first undelivered record found it. Records
    // known to be read are delivered whatever the channel says.
    const size_t read = ledger.knownRead();
    for (size_t i = ledger.count; i > read && ledger.at(i - 1).offset > delivered; --i) {
        const Entry &entry = ledger.at(i - 1);
        saved.emplace_back(entry.state, *entry.state);
        *entry.state = entry.previous;
    }
    for (const auto &state : saved)
        if (!state.first->valid()) nulled.push_back(state.first);
    std::sort(nulled.begin(), nulled.end());
}

bool DeliveryLedger::Rollback::unclaimed(const Time &state) const {
    return !nulled.empty() && std::binary_search(nulled.begin(), nulled.end(), &state);
}

DeliveryLedger::Rollback::~Rollback() {
    // Oldest first, so that the newest record's find, the state before the rollback, is put last.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) *it->first = it->second;
}

}  // namespace VARN
}  // namespace Orvik
