// Record forwarding: miniSEED records as they are or unpacked, and RAW samples, to the SeedLink plugin
// channel (or standard output in dump mode).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "app/logwriters.h"
#include "app/unpackedrecord.h"
#include "client/byteorder.h"
#include "client/log.h"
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

}  // namespace

bool App::storeMSEEDPacket(MSEEDDataRecord &record) {
    const SessionTableItem &item = *currentItem;
    DataRecord::Buffer &bytes = record.data();
    const int size = int(bytes.size());
    if (size != PluginRecordSize)
        LogWarning("%s.%s.%s.%s: invalid record size (%d != %d)", item.net.c_str(), item.sta.c_str(),
                   item.loc.c_str(), item.cha.c_str(), size, PluginRecordSize);
    if (dump) return dumpRecord(bytes);
    // SeedLink takes no other size; the stream moves past such a record rather than stall on it.
    if (size != PluginRecordSize) return true;

    int result, sendError;
    if (!item.userData) {
        const StationText station(item);
        result = send_mseed(station.text(), bytes.data(), size);
        sendError = errno;
    } else {
        UnpackedRecord unpacked;
        if (!unpacked.unpack(bytes.data(), size)) return false;
        // The record's start time already holds blockette 1001's microseconds.
        const PluginTime time = pluginTime(record.startTime());
        result = send_raw3(unpacked.station(), unpacked.channel(), &time, unpacked.timeCorrection(),
                           unpacked.timingQuality(), unpacked.samples(), unpacked.sampleCount());
        sendError = errno;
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
    if (type != INT32) {
        LogDebug("Unsupported RAW VARN datatype %d", int(type));
        return false;
    }
    const SessionTableItem &item = *currentItem;
    DataRecord::Buffer &bytes = record.data();
    const int count = int(bytes.size() / sizeof(int32_t));
    int32_t *samples = reinterpret_cast<int32_t *>(bytes.data());
    // The wire carries little-endian samples and the channel host order.
    littleEndianToHost32(samples, size_t(count));

    const StationText station(item);
    const int result =
        send_raw_depoch(station.text(), item.cha.c_str(), 0, -1, samples, count, double(record.startTime()));
    if (result < 0) {
        linkBroken(result, errno);
        return false;
    }
    return result > 0;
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
