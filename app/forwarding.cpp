// Record forwarding: miniSEED records as they are, split into 512-byte records or unpacked, and RAW
// samples, to the SeedLink plugin channel (or standard output in dump mode).
#include "app/forwarding.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/unpackedrecord.h"
#include "client/byteorder.h"
#include "client/log.h"
#include "client/logwriters.h"
#include "seedlink/plugin.h"

namespace Orvik {
namespace VARN {

namespace {

PluginTime pluginTime(const Time &time, CivilDay &day) {
    PluginTime broken;
    time.get2(day, &broken.year, &broken.yday, &broken.hour, &broken.minute, &broken.second, &broken.usec);
    ++broken.yday;
    return broken;
}

/// The fixed header's code of `length` bytes at `offset`, without the blanks that pad it.
std::string codeAt(const DataRecord::Buffer &bytes, size_t offset, size_t length) {
    size_t end = offset + length;
    while (end > offset && bytes[end - 1] == ' ') --end;
    return std::string(bytes.data() + offset, end - offset);
}

/// Whether a miniSEED record's own NET.STA.LOC.CHA (fixed header bytes 8 to 19) are those of the
/// stream of `route`; `codes` gets them otherwise. A stream whose codes do not fit the header's
/// fields, and so can match no record, is not compared.
bool namesItsStream(const Route &route, const DataRecord::Buffer &bytes, std::string &codes) {
    if (bytes.size() < Route::CodesOffset + Route::CodesSize || route.codesCheck == Route::CodesCheck::None)
        return true;
    if (route.codesCheck == Route::CodesCheck::Compare &&
        std::memcmp(bytes.data() + Route::CodesOffset, route.codes, Route::CodesSize) == 0)
        return true;
    codes = codeAt(bytes, 18, 2) + "." + codeAt(bytes, 8, 5) + "." + codeAt(bytes, 13, 2) + "." +
            codeAt(bytes, 15, 3);
    return false;
}

void warnRecordSize(ConditionLog &conditions, const SessionTableItem &item, int size) {
    conditions.say(Condition::InvalidRecordSize, item.streamID, LogWarning,
                   "%s.%s.%s.%s: invalid record size (%d != %d)", item.net.c_str(), item.sta.c_str(),
                   item.loc.c_str(), item.cha.c_str(), size, PluginRecordSize);
}

}  // namespace

Forwarding::Result Forwarding::mseed(const Route &route, MSEEDDataRecord &record) {
    const SessionTableItem &item = *route.item;
    DataRecord::Buffer &bytes = record.data();
    const int size = int(bytes.size());
    Result result;
    // A record whose header was rejected has no times: not for its samples, not for the stream.
    const bool timed = headerRead(item, record);
    if (dump) {
        if (size != PluginRecordSize) warnRecordSize(conditions, item, size);
        result = dumpRecord(bytes);
    } else {
        int written = 0, sendError = 0;
        // Samples go on with the record's start time; a record without one, or without integer
        // samples (a detection, a log, floats), goes on as the miniSEED record it is.
        UnpackedRecord unpacked;
        // Frames that the header reading hands on go to our decoder, straight into the channel
        // packet; it refuses what libmseed refuses, and such a record goes as it is. Every other
        // record of a marked stream goes to libmseed.
        const SteimFrames *frames = route.unpack && timed ? record.steimFrames() : nullptr;
        if (frames && frames->sampleCount > PluginMaxSamples) frames = nullptr;
        const bool samples = frames ? decodeSteimFrames(bytes.data(), bytes.size(), *frames, packet.samples)
                                    : route.unpack && timed && unpacked.unpack(bytes.data(), size);
        if (samples) {
            // The record's start time already holds blockette 1001's microseconds and the correction.
            const PluginTime time = pluginTime(record.startTime(), day);
            if (frames) {
                char station[PluginNameSize], channel[PluginNameSize];
                unpackedNames(bytes.data(), station, channel);
                written =
                    send_raw3_packet(station, channel, &time, channelTimeCorrection(frames->timeCorrection),
                                     frames->timingQuality, &packet, frames->sampleCount);
            } else {
                written = send_raw3(unpacked.station(), unpacked.channel(), &time, unpacked.timeCorrection(),
                                    unpacked.timingQuality(), unpacked.samples(), unpacked.sampleCount());
            }
            sendError = errno;
        } else if (!sendRecord(route, bytes, written, sendError)) {
            return Result::NotForwarded;
        }
        if (written < 0) return sent(written, sendError);
        VARN_DEBUG("%s.%s.%s: published record, next sample time at %s", item.sta.c_str(), item.loc.c_str(),
                   item.cha.c_str(), record.endTime().toString("%F %T").c_str());
        result = sent(written, sendError);
    }
    if (result != Result::Forwarded) return result;
    if (!timed) return Result::ForwardedUntimed;
    if (!record.samplesFit()) {
        // A record that claims more samples than it holds has no end time to show.
        conditions.say(Condition::OverclaimingRecord, item.streamID, LogWarning,
                       "%s.%s.%s.%s: record header claims more samples than the record holds; forwarded as "
                       "received, the stream's time not moved",
                       item.net.c_str(), item.sta.c_str(), item.loc.c_str(), item.cha.c_str());
        return Result::ForwardedUntimed;
    }
    std::string codes;
    if (!namesItsStream(route, bytes, codes)) {
        // Its time is another stream's: it must not move this one's journal state.
        conditions.say(Condition::ForeignCodes, item.streamID, LogWarning,
                       "%s: record names %s; forwarded, the stream's time not moved", item.streamID.c_str(),
                       codes.c_str());
        return Result::ForwardedUntimed;
    }
    return result;
}

Forwarding::Result Forwarding::raw(const Route &route, RawDataRecord &record, bool continued) {
    const DataType type = record.dataType();
    const SessionTableItem &item = *route.item;
    // Dump mode writes miniSEED only, and leaves descriptor 63 alone whatever it is.
    if (dump) {
        conditions.say(Condition::RawInDump, item.streamID, LogWarning,
                       "%s: RAW stream, not dumpable: its packets are skipped", item.streamID.c_str());
        return Result::NotForwarded;
    }
    if (type != INT32) {
        conditions.say(Condition::UnsupportedRawType, item.streamID, LogDebug,
                       "%s: Unsupported RAW VARN datatype %d", item.streamID.c_str(), int(type));
        return Result::NotForwarded;
    }
    DataRecord::Buffer &bytes = record.data();
    const size_t count = bytes.size() / sizeof(int32_t);
    // The wire carries little-endian samples and the channel host order: they turn into it where they
    // are (a little-endian host has nothing to do) and leave from there, a packet's worth at a time,
    // each behind its header: the first in the buffer's room, each later one over the samples of the
    // packet before, which are sent by then.
    int32_t *samples = reinterpret_cast<int32_t *>(bytes.data());
    littleEndianToHost32(samples, count);
    size_t done = 0;
    int written;
    do {
        const int chunk = int(std::min<size_t>(count - done, PluginMaxSamples));
        written = continued || done > 0
                      ? send_raw3_in_place(route.station, route.channel, nullptr, 0, 0, samples + done, chunk)
                      : send_raw_depoch_in_place(route.station, route.channel, 0, -1, samples + done, chunk,
                                                 double(record.startTime()));
        done += size_t(chunk);
    } while (written > 0 && done < count);
    return sent(written, errno);
}

Forwarding::Result Forwarding::sent(int result, int error) {
    if (result > 0) return Result::Forwarded;
    if (result < 0 && reportBrokenLink(result, error)) return Result::Broken;
    return Result::NotForwarded;
}

bool Forwarding::sendRecord(const Route &route, DataRecord::Buffer &bytes, int &result, int &error) {
    const int size = int(bytes.size());
    if (size == PluginRecordSize) {
        // The channel header goes into the room in front of the record.
        result = send_mseed_in_place(route.station, bytes.data(), size);
        error = errno;
        return true;
    }
    // SeedLink takes 512-byte records only: a record of another length goes as the 512-byte records
    // that hold its samples, or, when libmseed cannot decode it, not at all.
    if (!splitter.split(bytes.data(), size_t(size))) {
        warnRecordSize(conditions, *route.item, size);
        return false;
    }
    result = 0;
    for (size_t i = 0; i < splitter.count(); ++i) {
        const int sent = send_mseed(route.station, splitter.piece(i), MSEEDSplitter::PieceSize);
        if (sent < 0) {
            result = sent;
            error = errno;
            return true;
        }
        result += sent;
    }
    return true;
}

bool Forwarding::headerRead(const SessionTableItem &item, const MSEEDDataRecord &record) {
    if (record.startTime().valid()) return true;
    conditions.say(Condition::RejectedHeader, item.streamID, LogWarning,
                   "%s.%s.%s.%s: record header rejected; forwarded as received, the stream's time not moved",
                   item.net.c_str(), item.sta.c_str(), item.loc.c_str(), item.cha.c_str());
    return false;
}

Forwarding::Result Forwarding::dumpRecord(const DataRecord::Buffer &bytes) {
    if (fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && fflush(stdout) == 0)
        return Result::Forwarded;
    // Records that went nowhere must not count as passed on, or the journal would skip them.
    LogError("Unable to dump record to standard output: %s", strerror(errno));
    return Result::Broken;
}

bool reportBrokenLink(int result, int error) {
    if (error == ECANCELED) return false;
    LogError("Link to SeedLink broken: %d: %s", result, strerror(error));
    return true;
}

}  // namespace VARN
}  // namespace Orvik
