// The routes made from the session table's items, their tallies passed to the status report, and the
// resume points handed back to the items at the session's end.
#include "app/routetable.h"

#include <algorithm>

#include "client/sampletypes.h"
#include "client/streamid.h"

namespace Orvik {
namespace VARN {

namespace {

// Up to the first PluginNameSize bytes of `first` and then `second` into `text`, NUL-terminated.
void joinCodes(char (&text)[PluginNameSize + 1], const std::string &first, const char *between,
               const std::string &second) {
    size_t length = first.copy(text, PluginNameSize);
    for (; *between && length < PluginNameSize; ++between) text[length++] = *between;
    length += second.copy(text + length, PluginNameSize - length);
    text[length] = '\0';
}

// A miniSEED stream's codes as its records' fixed headers would hold them, into `codes`.
Route::CodesCheck headerCodes(const SessionTableItem &item, char (&codes)[Route::CodesSize]) {
    const struct {
        const std::string &code;
        size_t offset, length;
    } fields[] = {{item.sta, 0, 5}, {item.loc, 5, 2}, {item.cha, 7, 3}, {item.net, 10, 2}};
    bool differs = false;
    for (const auto &field : fields) {
        if (field.code.size() > field.length) return Route::CodesCheck::None;
        differs = differs || (!field.code.empty() && field.code.back() == ' ');
        std::fill_n(codes + field.offset, field.length, ' ');
        field.code.copy(codes + field.offset, field.length);
    }
    return differs ? Route::CodesCheck::Differs : Route::CodesCheck::Compare;
}

// rawSampleTypeOf's result for a format that stays in the item.
constexpr int FormatInItem = -2;

// The route's rawSampleType for `item`'s RAW format when it and the sampling frequency fit the route's
// fields and read back from them as they are; FormatInItem otherwise.
int rawSampleTypeOf(const SessionTableItem &item) {
    if (item.samplingFrequency < 0 || item.samplingFrequency > UINT16_MAX ||
        item.samplingFrequencyDivider < 0 || item.samplingFrequencyDivider > UINT8_MAX)
        return FormatInItem;
    if (item.dataType == UNKWN) return item.dataSize <= 0 ? Route::UnknownSampleType : FormatInItem;
    const SampleType *known = findSampleType(item.dataType);
    return known && item.dataSize == known->size ? int(known - SampleTypes) : FormatInItem;
}

}  // namespace

Route::RawFormat Route::rawFormat() const {
    if (!rawFormatHere)
        return {item->samplingFrequency, item->samplingFrequencyDivider, item->dataType,
                item->dataSize > 0 ? item->dataSize : 1};
    if (rawSampleType == UnknownSampleType) return {rawFrequency, rawDivider, UNKWN, 1};
    const SampleType &known = SampleTypes[rawSampleType];
    return {rawFrequency, rawDivider, known.type, known.size};
}

void RouteTable::make(SessionTableItem &item) {
    const int id = item.requestID;
    if (id < 0 || id > MaxPacketRequestID) return;
    if (routes.size() <= size_t(id)) {
        routes.resize(size_t(id) + 1);
        streamIDs.resize(size_t(id) + 1);
        streamKeys.resize(size_t(id) + 1);
    }
    drop(id);
    Route &route = routes[size_t(id)];
    route.item = &item;
    joinCodes(route.station, item.net, ".", item.sta);
    route.packetType = uint8_t(item.packetType);
    if (item.packetType == MSEED) {
        route.codesCheck = headerCodes(item, route.codes);
    } else {
        joinCodes(route.channel, item.loc, "", item.cha);
        const int sampleType = item.packetType == RAW ? rawSampleTypeOf(item) : FormatInItem;
        route.rawFormatHere = sampleType != FormatInItem;
        if (route.rawFormatHere) {
            route.rawFrequency = uint16_t(item.samplingFrequency);
            route.rawDivider = uint8_t(item.samplingFrequencyDivider);
            route.rawSampleType = int8_t(sampleType);
        }
    }
    route.unpack = item.userData != nullptr;
    streamIDs[size_t(id)] = item.streamID;
    const std::string key = normalStreamID(item);
    const auto others = streams.equal_range(key);
    for (auto other = others.first; other != others.second; ++other) {
        Route &another = routes[other->second];
        if (!another.shared) another.journal.settle();
        another.shared = true;
        route.shared = true;
    }
    streamKeys[size_t(id)] = &streams.emplace(key, size_t(id))->first;
}

void RouteTable::drop(int id) {
    if (!find(id)) return;
    flush(size_t(id));
    Route &route = routes[size_t(id)];
    if (!route.shared) route.journal.settle();
    const auto same = streams.equal_range(*streamKeys[size_t(id)]);
    streams.erase(std::find_if(same.first, same.second,
                               [&](const Streams::value_type &entry) { return entry.second == size_t(id); }));
    route = Route();
}

void RouteTable::flush(size_t id) {
    const Route &route = routes[id];
    tell(id, route.moved ? *route.journal.state() : Time());
}

void RouteTable::tell(size_t id, const Time &lastEnd) {
    Route &route = routes[id];
    StatusReport::Tally tally;
    tally.records = route.records;
    tally.lastEnd = lastEnd;
    status.add(streamIDs[id], tally);
    route.records = 0;
    route.moved = false;
}

void RouteTable::flush() {
    for (size_t id = 0; id < routes.size(); ++id)
        if (routes[id].item) flush(id);
}

void RouteTable::settle() const {
    for (const Route &route : routes)
        if (route.item && !route.shared) route.journal.settle();
}

void RouteTable::clear() {
    for (size_t id = 0; id < routes.size(); ++id) {
        Route &route = routes[id];
        if (!route.item) continue;
        flush(id);
        // A shared route's own state may be behind the other route's notes; the table's is not.
        if (route.shared)
            route.journal.reload();
        else
            route.journal.settle();
        if (const Time *noted = route.journal.state()) route.item->startTime = *noted;
    }
    routes.clear();
    streamIDs.clear();
    streams.clear();
    streamKeys.clear();
}

size_t RouteTable::size() const {
    size_t count = 0;
    for (const Route &route : routes) count += route.item ? 1 : 0;
    return count;
}

}  // namespace VARN
}  // namespace Orvik
