// Fuzz target for the session table: any sequence of response lines, in any state, passed as the packet
// loop passes them (the line and its terminating NUL, or the bare bytes). The table must stay
// consistent and its callbacks must only ever see items that it holds.
#include <algorithm>
#include <set>
#include <vector>

#include "client/sessiontable.h"
#include "fuzz/support/fuzzinput.h"

using namespace Orvik::VARN;

namespace {

bool holds(SessionTable &table, const SessionTableItem *item) {
    for (auto &entry : table)
        if (&entry.second == item) return true;
    return false;
}

// `seen` collects every request ID the table ever held: lookups find exactly the items it holds now.
void checkConsistent(SessionTable &table, const std::set<const SessionTableItem *> &announced,
                     std::set<int32_t> &seen) {
    for (auto &entry : table) seen.insert(entry.first);
    for (int32_t id : seen) {
        const auto held =
            std::find_if(table.begin(), table.end(), [id](const auto &e) { return e.first == id; });
        FUZZ_CHECK(table.findItem(id) == (held == table.end() ? nullptr : &held->second));
    }
    for (auto &entry : table) {
        const SessionTableItem &item = entry.second;
        FUZZ_CHECK(entry.first != 0);
        FUZZ_CHECK(announced.count(&item) == 1);
        FUZZ_CHECK(!item.sta.empty() && !item.cha.empty() && !item.net.empty());
        const int32_t indexed = table.requestIDOf(item.streamID);
        if (indexed != 0) {
            const SessionTableItem *owner = table.findItem(indexed);
            FUZZ_CHECK(owner != nullptr && owner->streamID == item.streamID);
        }
        if (item.dataType != UNKWN) FUZZ_CHECK(item.dataSize == dataTypeSize(item.dataType));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Fuzzing::FuzzInput input(data, size);
    // Bit i of the mask: line i is passed without its terminating NUL.
    const uint32_t bareLines = input.take<uint32_t>();

    SessionTable table;
    std::set<const SessionTableItem *> announced;
    std::set<int32_t> seen;
    table.setItemAddedFunc([&](SessionTableItem *item) {
        FUZZ_CHECK(holds(table, item));
        announced.insert(item);
    });
    table.setItemAboutToBeRemovedFunc([&](SessionTableItem *item) {
        FUZZ_CHECK(holds(table, item));
        FUZZ_CHECK(announced.erase(item) == 1);
    });

    for (unsigned index = 0; !input.empty(); ++index) {
        const std::string line = input.line();
        // An allocation of exactly the counted bytes, so that a read past them is caught.
        std::vector<char> text(line.begin(), line.end());
        if (index >= 32 || !(bareLines >> index & 1)) text.push_back('\0');
        const int result = table.handleResponse(text.data(), int(text.size()));
        FUZZ_CHECK(result >= 0 && result <= 2);
        checkConsistent(table, announced, seen);
    }
    table.reset();
    FUZZ_CHECK(table.size() == 0 && !table.isInRequestList());
    for (int32_t id : seen) FUZZ_CHECK(table.findItem(id) == nullptr);
    return 0;
}
