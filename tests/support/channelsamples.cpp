// Sample runs from channel packets and miniSEED records, and their check against the simulator.
#include "tests/support/channelsamples.h"

#include <libmseed.h>

#include <algorithm>

#include "client/libmseedlog.h"

namespace Orvik {
namespace VARN {
namespace Testing {

namespace {

// Midnight of the packet's year and day of year plus the time of day. 01:02:03 with usec 500 adds
// 3723 s, so 3723000500 us, to the day's start. The cast makes the whole sum 64-bit before it is
// multiplied.
int64_t pluginMicroseconds(const PluginTime &t) {
    const Time day = Time::FromYearDay(t.year, t.yday);
    return (int64_t(day.seconds()) + t.hour * 3600 + t.minute * 60 + t.second) * 1000000 + t.usec;
}

bool decodeRecord(const char *bytes, size_t size, SampleRun &run) {
    silenceLibmseedLog();
    // msr_unpack takes a non-const buffer, so it works on a copy, which outlives the record that
    // points into it.
    std::string copy(bytes, size);
    MSRecord *record = nullptr;
    // The 1 asks for the samples to be unpacked as well as the header. Only type 'i', 32-bit
    // integers, is accepted, which the cast of datasamples below relies on.
    const bool decoded =
        msr_unpack(&copy[0], int(size), &record, 1, 0) == MS_NOERROR && record->sampletype == 'i';
    if (decoded) {
        run.station = std::string(record->network) + "." + record->station;
        // libmseed keeps times in microseconds since 1970, the unit of SampleRun, so no conversion
        // is needed.
        run.start = record->starttime;
        const int32_t *samples = static_cast<const int32_t *>(record->datasamples);
        run.values.assign(samples, samples + record->numsamples);
    }
    // Freed on the failing path too, since a record may have been allocated before unpacking
    // failed or its type was turned down.
    if (record) msr_free(&record);
    return decoded;
}

}  // namespace

std::vector<SampleRun> sampleRuns(const std::vector<ChannelPacket> &packets) {
    std::vector<SampleRun> runs;
    for (const ChannelPacket &packet : packets) {
        const PluginHeader &h = packet.header;
        if (h.packetType == MSEEDRecord) {
            SampleRun run;
            if (!decodeRecord(reinterpret_cast<const char *>(packet.payload), packet.payloadSize, run))
                ADD_FAILURE() << "a miniSEED record on the channel does not decode to integers";
            runs.push_back(run);
        } else if (h.packetType == RawWithTime || (h.packetType == RawContinued && runs.empty())) {
            // Opens a run with no values yet. A continued packet gets here only as the very first
            // run, so that runs.back() below exists; it then starts at its own header's time.
            runs.push_back({ChannelPacket::name(h.station),
                            ChannelPacket::name(h.channel),
                            pluginMicroseconds(h.time),
                            {}});
        } else if (h.packetType != RawContinued) {
            continue;
        }
        // Raw samples go to the newest run: a timed packet of 3 samples and a continued one of 2
        // give one run of 5 values. A miniSEED run already has its values from decodeRecord.
        if (h.packetType == RawWithTime || h.packetType == RawContinued)
            for (int i = 0; i < packet.sampleCount(); ++i) runs.back().values.push_back(packet.sample(i));
    }
    return runs;
}

std::vector<SampleRun> recordRuns(const std::string &records) {
    std::vector<SampleRun> runs;
    // Only whole records are decoded: 1100 bytes give records at 0 and 512, and the 76 bytes left
    // over are reported after the loop.
    for (size_t offset = 0; offset + 512 <= records.size(); offset += 512) {
        SampleRun run;
        if (!decodeRecord(records.data() + offset, 512, run))
            ADD_FAILURE() << "the record at byte " << offset << " does not decode to integers";
        runs.push_back(run);
    }
    if (records.size() % 512 != 0) ADD_FAILURE() << records.size() % 512 << " bytes after the last record";
    return runs;
}

std::vector<SampleRun> runsOf(const std::vector<SampleRun> &runs, const std::string &station,
                              const std::string &channel) {
    std::vector<SampleRun> selected;
    for (const SampleRun &run : runs)
        if (run.station == station && run.channel == channel) selected.push_back(run);
    return selected;
}

int64_t sampleIndex(Sim::Rate rate, const Time &t) {
    // Joins whole seconds and their microsecond part into one 64-bit count since 1970, as the run
    // starts are given.
    return Sim::firstSampleAt(rate, int64_t(t.seconds()) * 1000000 + t.microseconds());
}

// Works in two passes: first each run is compared with the generator and turned into a range of
// sample indices, then the sorted ranges are walked to find gaps. The first mismatch ends the
// check with its message.
testing::AssertionResult coversGenerated(const std::vector<SampleRun> &runs, const std::string &streamID,
                                         Sim::Rate rate, int64_t first, int64_t end) {
    const int64_t base = Sim::sampleBase(streamID);
    std::vector<std::pair<int64_t, int64_t>> covered;
    for (const SampleRun &run : runs) {
        // firstSampleAt rounds up to the next sample, so converting the index back gives the same
        // time only when the run starts exactly on the grid.
        const int64_t k = Sim::firstSampleAt(rate, run.start);
        if (Sim::sampleTime(rate, k) != run.start)
            return testing::AssertionFailure()
                   << "a run starts off the sample grid at " << run.start << " us";
        for (size_t i = 0; i < run.values.size(); ++i)
            if (run.values[i] != Sim::sampleValue(base, k + int64_t(i)))
                return testing::AssertionFailure()
                       << "sample " << k + int64_t(i) << " is " << run.values[i] << ", generated "
                       << Sim::sampleValue(base, k + int64_t(i));
        covered.emplace_back(k, k + int64_t(run.values.size()));
    }
    // Sorting by first index lets one pass find gaps whatever order the runs came in. With first
    // 10 and end 30, ranges [10,20) and [15,30) move reached to 20 and then 30; with [22,30) as
    // the second, samples 20 to 22 are missing.
    std::sort(covered.begin(), covered.end());
    int64_t reached = first;
    for (const auto &range : covered) {
        if (range.first > reached)
            return testing::AssertionFailure()
                   << "samples " << reached << " to " << range.first << " are missing";
        if (range.first < first)
            return testing::AssertionFailure() << "sample " << range.first << " before the first";
        // The maximum keeps a repeated run that lies inside an earlier one from moving reached
        // backwards.
        reached = std::max(reached, range.second);
    }
    // Catches samples past the end as well as missing ones; with no runs at all it passes only if
    // first equals end.
    if (reached != end)
        return testing::AssertionFailure() << "the samples end at " << reached << " instead of " << end;
    return testing::AssertionSuccess() << covered.size() << " runs";
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
