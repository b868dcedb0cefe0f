// One entry per request ID of the current session, holding what a record of the ID's stream needs on
// its way to the channel and what it changes, so that a record touches no other line of its stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/journal/journal.h"
#include "app/status/status.h"
#include "client/sessiontable.h"
#include "seedlink/plugin.h"

namespace Orvik {
namespace VARN {

/// The entry of one request ID: one cache line, made from the ID's session table item, with what the
/// records of the ID change: their count for the status report and the stream's journal state.
struct alignas(64) Route {
    /// How the codes that a miniSEED record names in its fixed header are checked against its stream's.
    enum class CodesCheck : uint8_t {
        None,     ///< the stream's codes do not fit the header's fields: not compared
        Compare,  ///< the header's bytes 8 to 19 are compared with `codes`
        Differs,  ///< a code of the stream ends in a blank, which the header's padding swallows: no
                  ///< record names the stream
    };
    /// Bytes 8 to 19 of a miniSEED record's fixed header: STA, LOC, CHA and NET.
    static constexpr size_t CodesOffset = 8, CodesSize = 12;
    /// rawSampleType of a RAW stream that names no sample type and no size.
    static constexpr int8_t UnknownSampleType = -1;

    /// NET.STA as the channel's header takes it: its first 10 bytes, NUL-terminated. At the line's
    /// start, since the channel writer reads a name 32 bytes at a time.
    char station[PluginNameSize + 1] = {};
    union {
        struct {
            /// A stream of another packet type than miniSEED: the RAW channel text, LOC before CHA
            /// when there is a location code ("00BHZ", as unpacked records name it), so that streams
            /// that differ only in it stay apart; its first 10 bytes, NUL-terminated.
            char channel[PluginNameSize + 1];
            /// A RAW stream whose format is here (rawFormatHere): the entry of the item's dataType
            /// in SampleTypes, or UnknownSampleType.
            int8_t rawSampleType;
        };
        /// A miniSEED stream: its codes as its records' fixed headers hold them, each padded with
        /// blanks to its field (when codesCheck is Compare).
        char codes[CodesSize];
    };
    /// The item's packetType.
    uint8_t packetType = NONE;
    union {
        /// A miniSEED stream: how its records' codes are checked.
        CodesCheck codesCheck = CodesCheck::None;
        /// A RAW stream whose format is here (rawFormatHere): the item's samplingFrequencyDivider.
        uint8_t rawDivider;
    };
    /// The stream matched a request's unpack patterns (the item's userData).
    bool unpack : 1;
    /// A note through the route moved the stream's state since the status report was last told: the
    /// state is the end of the last of the records counted since that had one.
    bool moved : 1;
    /// Another live route notes the same stream: the notes of both go to the journal's table itself.
    bool shared : 1;
    /// The repeat filter holds records of the ID back (RepeatFilter::arm), so that it is asked about
    /// a record only then.
    bool armed : 1;
    /// A RAW stream whose sampling frequency and sample type fit rawFrequency, rawDivider and
    /// rawSampleType, so that its records read them here and not from the item's line (rawFormat).
    /// A divider above 255, which streams of 1 Hz and more seldom have, keeps the format in the item.
    bool rawFormatHere : 1;
    /// A RAW stream whose format is here: the item's samplingFrequency.
    uint16_t rawFrequency = 0;
    /// Records passed on since the status report was last told; the report gets them before it is
    /// made, when the route goes, and before the count would overflow.
    uint32_t records = 0;
    /// The stream's journal state, filled by its first note, and kept here alone unless shared.
    StateHandle journal;
    /// The ID's session table item, for messages, a RAW format that is not here and the resume point;
    /// null when the ID has no route.
    SessionTableItem *item = nullptr;

    /// What a RAW record takes of its stream's announcement.
    struct RawFormat {
        int32_t frequency, divider;
        DataType dataType;
        /// Bytes a sample takes in the payload: the item's dataSize, at least 1.
        int32_t sampleBytes;
    };

    Route() : codes(), unpack(false), moved(false), shared(false), armed(false), rawFormatHere(false) {}

    /// The RAW format of the route's stream, from the route when it is here, else from the item.
    RawFormat rawFormat() const;
};

static_assert(sizeof(Route) == 64, "a route is one cache line");
static_assert(offsetof(Route, rawFrequency) == 26 && offsetof(Route, records) == 28,
              "the RAW format takes the room before records");

class RouteTable {
public:
    /// Tallies go to `status`, which must outlive the table.
    explicit RouteTable(StatusReport &status) : status(status) {}

    /// Makes the route of `item`'s request ID afresh from the item (registered or updated): the
    /// route it had before goes, as drop says. IDs outside 0 to 65535, which no packet header
    /// carries, get none.
    void make(SessionTableItem &item);
    /// The ID's route goes: its tally to the status report, its journal state to the journal's table.
    /// The item is not told (it goes itself, or was replaced by another stream's or a fresh copy).
    void drop(int id);
    /// The route of `id`; null when it has none. Valid until the ID's route is made again or goes,
    /// or another ID's is made.
    Route *find(int id) {
        return id >= 0 && size_t(id) < routes.size() && routes[size_t(id)].item ? &routes[size_t(id)]
                                                                                : nullptr;
    }
    /// The stream of the route of `id`, which has one, as the journal's table names it (normalStreamID).
    const std::string &journalKey(int id) const { return *streamKeys[size_t(id)]; }
    /// Counts a record passed on through `route`, one of the table's.
    void count(Route &route) {
        if (route.records == UINT32_MAX) flush(index(route));
        ++route.records;
    }
    /// The journal took `end`, the end of a record counted through `route`, as its stream's state
    /// (`moved`) or refused it: either way it is the last end that the status report shows for the
    /// stream.
    void noted(Route &route, const Time &end, bool moved) {
        if (moved)
            route.moved = true;
        else
            tell(index(route), end);
    }
    /// Every tally to the status report, emptied: before a report.
    void flush();
    /// Puts the journal state that each route keeps alone into the journal's table: whenever the
    /// journal is about to write it.
    void settle() const;
    /// The session ends: each item whose stream a note moved on takes the stream's state as its
    /// startTime, from which the next session resumes; then every route goes, as drop says.
    void clear();
    /// Routes held.
    size_t size() const;

private:
    /// The request IDs of the live routes by their stream's journal key (normalStreamID).
    using Streams = std::unordered_multimap<std::string, size_t>;

    size_t index(const Route &route) const { return size_t(&route - routes.data()); }
    void flush(size_t id);
    /// Adds the tally of route `id`, with `lastEnd` for its last end, to the status report, emptied.
    void tell(size_t id, const Time &lastEnd);

    StatusReport &status;
    /// By request ID; grows to the largest ID made.
    std::vector<Route> routes;
    /// The stream ID of each route as it was made, by request ID: the name its tally goes under even
    /// when the session table has put another stream's item in its item's place.
    std::vector<std::string> streamIDs;
    /// Two routes of one stream (a stream moved to another ID while the old one stays open) share the
    /// journal's table: neither may keep a state that the other's notes would not see.
    Streams streams;
    /// Each live route's key in `streams`, by request ID.
    std::vector<const std::string *> streamKeys;
};

}  // namespace VARN
}  // namespace Orvik
