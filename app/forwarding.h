// Record forwarding: miniSEED records as they are, split into 512-byte records or unpacked, and RAW
// samples, to the SeedLink plugin channel, or miniSEED records to standard output in dump mode.
#pragma once

#include <cstdint>

#include "app/routetable.h"
#include "client/conditionlog.h"
#include "client/mseedpacket.h"
#include "client/mseedsplitter.h"
#include "client/rawpacket.h"
#include "seedlink/plugin.h"

namespace Orvik {
namespace VARN {

class Forwarding {
public:
    /// What became of a record.
    enum class Result {
        Forwarded,         ///< sent or dumped: its end time moves the stream on
        ForwardedUntimed,  ///< sent or dumped, its header rejected, claiming more samples than it holds
                           ///< or naming another stream: its end time moves nothing
        NotForwarded,      ///< not passed on, reported where it happened
        Broken,            ///< the output broke (reported): the plugin must end with status 1
    };

    /// `dump` (standard output instead of the channel) is read at each record; the flag and the log
    /// must outlive the unit.
    Forwarding(const bool &dump, ConditionLog &conditions) : dump(dump), conditions(conditions) {}

    /// Passes a miniSEED record of `route`'s stream on: as it is (split into 512-byte records when it
    /// has another length), unpacked into samples when the route is marked for unpacking, or to
    /// standard output in dump mode.
    Result mseed(const Route &route, MSEEDDataRecord &record);
    /// Passes the INT32 samples of a RAW record of `route`'s stream on; samples of another type are
    /// not. `continued`: the samples go on from those of the call before, a piece of the same record,
    /// and carry no time of their own. The record's bytes are the channel packets' room: they are
    /// turned into host order, and the bytes before each thousandth sample after the first thousand
    /// are overwritten.
    Result raw(const Route &route, RawDataRecord &record, bool continued = false);

private:
    /// Sends a miniSEED record: as it is when it has 512 bytes (send_mseed_in_place, its header in the
    /// room in front of the bytes), else as the 512-byte records that `splitter` makes of it
    /// (send_mseed). `result` is the channel's (negative when a write failed, with its errno in
    /// `error`, the pieces before it sent). False, with the size warning and nothing sent, for a record
    /// of another length that libmseed cannot decode.
    bool sendRecord(const Route &route, DataRecord::Buffer &bytes, int &result, int &error);
    /// False when the record's header was rejected, so that it has no times: it goes on as it
    /// arrived and moves nothing; warns the first time for each stream, then counts.
    bool headerRead(const SessionTableItem &item, const MSEEDDataRecord &record);
    /// Writes a record to standard output.
    Result dumpRecord(const DataRecord::Buffer &bytes);
    /// The result of a channel write that gave `result` (its errno `error` when negative).
    Result sent(int result, int error);

    const bool &dump;
    ConditionLog &conditions;
    /// Splits the miniSEED records that are not 512 bytes long; keeps its buffer from record to record.
    MSEEDSplitter splitter;
    /// The channel packet into which our Steim decoder puts the samples of an unpacked record.
    PluginRawPacket packet;
    /// The date of the day that the last unpacked record started in.
    CivilDay day;
};

/// Reports a failed write to the plugin channel (`result`, and its errno `error`); true then, false
/// without a word when the write failed because an exit had stopped the channel (ECANCELED).
bool reportBrokenLink(int result, int error);

}  // namespace VARN
}  // namespace Orvik
