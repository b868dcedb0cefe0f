// Record forwarding: miniSEED records as they are, split into 512-byte records or unpacked, and RAW
// samples, to the SeedLink plugin channel (or standard output in dump mode).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "app/unpackedrecord.h"
#include "client/byteorder.h"
#include "client/log.h"
#include "client/logwriters.h"
#include "seedlink/plugin.h"

namespace Orvik {
namespace VARN {

namespace {

PluginTime pluginTime(const Time &time) {
    PluginTime broken;
    time.get2(&broken.year, &broken.yday, &broken.hour, &broken.minute, &broken.second, &broken.usec);
    ++broken.yday;
    return broken;
}

// The station text item net + "." + item sta as the channel takes it: its first 10 bytes, which is
// all that the header's station field holds, put together without allocating.
class StationText {
public:
    explicit StationText(const SessionTableItem &item) {
        size_t length = item.net.copy(bytes, PluginNameSize);
        if (length < PluginNameSize) bytes[length++] = '.';
        length += item.sta.copy(bytes + length, PluginNameSize - length);
        bytes[length] = '\0';
    }
    /// Zero-terminated.
    const char *text() const { return bytes; }

private:
    char bytes[PluginNameSize + 1];
};

// The RAW channel text: the location code before the channel code when there is one ("00BHZ", as
// the unpacked path gives it), so that streams that differ in their location stay apart; at most the
// 10 bytes the channel takes.
class ChannelText {
public:
    explicit ChannelText(const SessionTableItem &item) {
        size_t length = item.loc.copy(bytes, PluginNameSize);
        length += item.cha.copy(bytes + length, PluginNameSize - length);
        bytes[length] = '\0';
    }
    /// Zero-terminated.
    const char *text() const { return bytes; }

private:
    char bytes[PluginNameSize + 1];
};

void warnRecordSize(ConditionLog &conditions, const SessionTableItem &item, int size) {
    conditions.say(Condition::InvalidRecordSize, item.streamID, LogWarning,
                   "%s.%s.%s.%s: invalid record size (%d != %d)", item.net.c_str(), item.sta.c_str(),
                   item.loc.c_str(), item.cha.c_str(), size, PluginRecordSize);
}

}  // namespace

bool App::storeMSEEDPacket(MSEEDDataRecord &record) {
    const SessionTableItem &item = *currentItem;
    DataRecord::Buffer &bytes = record.data();
    const int size = int(bytes.size());
    if (dump) {
        if (size != PluginRecordSize) warnRecordSize(conditions, item, size);
        return dumpRecord(bytes);
    }

    int result = 0, sendError = 0;
    UnpackedRecord unpacked;
    const UnpackedRecord::Result decoded =
        item.userData ? unpacked.unpack(bytes.data(), size) : UnpackedRecord::NoIntegers;
    if (decoded == UnpackedRecord::NoSamples) return false;
    if (decoded == UnpackedRecord::Integers) {
        // The record's start time already holds blockette 1001's microseconds and the correction.
        const PluginTime time = pluginTime(record.startTime());
        result = send_raw3(unpacked.station(), unpacked.channel(), &time, unpacked.timeCorrection(),
                           unpacked.timingQuality(), unpacked.samples(), unpacked.sampleCount());
        sendError = errno;
    } else if (!sendRecord(item, bytes.data(), size, result, sendError)) {
        return false;
    }
    if (result < 0) {
        linkBroken(result, sendError);
        return false;
    }
    VARN_DEBUG("%s.%s.%s: published record, next sample time at %s", item.sta.c_str(), item.loc.c_str(),
               item.cha.c_str(), record.endTime().toString("%F %T").c_str());
    return result > 0;
}

bool App::storeRawPacket(RawDataRecord &record) {
    const DataType type = record.header().dataType;
    const SessionTableItem &item = *currentItem;
    // Dump mode writes miniSEED only, and leaves descriptor 63 alone whatever it is.
    if (dump) {
        conditions.say(Condition::RawInDump, item.streamID, LogWarning,
                       "%s: RAW stream, not dumpable: its packets are skipped", item.streamID.c_str());
        return false;
    }
    if (type != INT32) {
        conditions.say(Condition::UnsupportedRawType, item.streamID, LogDebug,
                       "%s: Unsupported RAW VARN datatype %d", item.streamID.c_str(), int(type));
        return false;
    }
    DataRecord::Buffer &bytes = record.data();
    const int count = int(bytes.size() / sizeof(int32_t));
    int32_t *samples = reinterpret_cast<int32_t *>(bytes.data());
    // The wire carries little-endian samples and the channel host order.
    littleEndianToHost32(samples, size_t(count));

    const StationText station(item);
    const ChannelText channel(item);
    const int result =
        send_raw_depoch(station.text(), channel.text(), 0, -1, samples, count, double(record.startTime()));
    if (result < 0) {
        linkBroken(result, errno);
        return false;
    }
    return result > 0;
}

bool App::sendRecord(const SessionTableItem &item, const char *bytes, int size, int &result, int &error) {
    const StationText station(item);
    if (size == PluginRecordSize) {
        result = send_mseed(station.text(), bytes, size);
        error = errno;
        return true;
    }
    // SeedLink takes 512-byte records only: a record of another length goes as the 512-byte records
    // that hold its samples, or, when libmseed cannot decode it, not at all.
    if (!splitter.split(bytes, size_t(size))) {
        warnRecordSize(conditions, item, size);
        return false;
    }
    result = 0;
    for (size_t i = 0; i < splitter.count(); ++i) {
        const int sent = send_mseed(station.text(), splitter.piece(i), MSEEDSplitter::PieceSize);
        if (sent < 0) {
            result = sent;
            error = errno;
            return true;
        }
        result += sent;
    }
    return true;
}

bool App::samplesFit(const SessionTableItem &item, const MSEEDDataRecord &record) {
    if (record.samplesFit()) return true;
    conditions.say(Condition::OverclaimingRecord, item.streamID, LogWarning,
                   "%s.%s.%s.%s: record header claims more samples than the record holds; forwarded as "
                   "received, the stream's time not moved",
                   item.net.c_str(), item.sta.c_str(), item.loc.c_str(), item.cha.c_str());
    return false;
}

bool App::dumpRecord(const DataRecord::Buffer &bytes) {
    if (fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && fflush(stdout) == 0) return true;
    // Records that went nowhere must not count as passed on, or the journal would skip them.
    LogError("Unable to dump record to standard output: %s", strerror(errno));
    exit(1);
    return false;
}

void App::linkBroken(int result, int error) {
    if (error == ECANCELED) return;
    LogError("Link to SeedLink broken: %d: %s", result, strerror(error));
    exit(1);
}

}  // namespace VARN
}  // namespace Orvik
