// The ledger of records in the plugin channel, a ring that keeps only what the channel can hold.
#include "app/journal/deliveryledger.h"

#include <algorithm>

namespace Orvik {
namespace VARN {

void DeliveryLedger::setCapacity(uint64_t capacity) {
    if (capacity > capacityBytes) capacityBytes = capacity;
}

void DeliveryLedger::grow() {
    std::vector<Entry> grown(ring.empty() ? 64 : ring.size() * 2);
    for (size_t i = 0; i < count; ++i) grown[i] = at(i);
    ring.swap(grown);
    head = 0;
}

DeliveryLedger::Rollback::Rollback(const DeliveryLedger &ledger, uint64_t delivered) {
    // From the newest record back to the oldest one not delivered: each sets its stream back to
    // what it found, so a stream ends up where its first undelivered record found it.
    for (size_t i = ledger.count; i > 0 && ledger.at(i - 1).offset > delivered; --i) {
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
