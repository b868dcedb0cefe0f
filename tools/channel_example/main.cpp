// channel_example: writes a short, fixed example stream to the plugin channel on descriptor 63, one
// packet of every kind, so that channel_reader can be shown without a data server:
//   channel_example 63>&1 | channel_reader
#include <libmseed.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "seedlink/plugin.h"

using namespace Orvik::VARN;

namespace {

constexpr double StartTime = 1704067200.0;  // 2024-01-01T00:00:00Z
constexpr int SampleRate = 100;

/// A wave of `count` samples at SampleRate, the same on every run.
std::vector<int32_t> wave(int count, double amplitude) {
    std::vector<int32_t> samples(size_t(count), 0);
    for (int i = 0; i < count; ++i) samples[size_t(i)] = int32_t(amplitude * std::sin(i * 0.05));
    return samples;
}

/// The Steim-2 miniSEED records of NN.DEMO.00.HHZ that libmseed packs from the samples.
std::vector<std::string> packRecords(std::vector<int32_t> &samples) {
    std::vector<std::string> records;
    MSRecord *msr = msr_init(nullptr);
    std::strcpy(msr->network, "NN");
    std::strcpy(msr->station, "DEMO");
    std::strcpy(msr->location, "00");
    std::strcpy(msr->channel, "HHZ");
    msr->starttime = MS_EPOCH2HPTIME(int64_t(StartTime));
    msr->samprate = SampleRate;
    msr->reclen = PluginRecordSize;
    msr->encoding = DE_STEIM2;
    msr->byteorder = 1;
    msr->datasamples = samples.data();
    msr->numsamples = int64_t(samples.size());
    msr->sampletype = 'i';
    int64_t packed = 0;
    msr_pack(
        msr,
        [](char *record, int length, void *into) {
            static_cast<std::vector<std::string> *>(into)->emplace_back(record, size_t(length));
        },
        &records, &packed, 1, 0);
    msr->datasamples = nullptr;  // the samples belong to the caller
    msr_free(&msr);
    return records;
}

}  // namespace

int main() {
    PluginTime start = {2024, 1, 0, 0, 0, 0};
    std::vector<int32_t> raw = wave(2500, 20000.0), packed = wave(600, 5000.0);
    const std::vector<std::string> records = packRecords(packed);

    bool ok = send_log3("NN.DEMO", &start, "channel_example: %zu records, %zu samples\n", records.size(),
                        raw.size()) > 0;
    for (const std::string &record : records)
        ok = ok && send_mseed("NN.DEMO", record.data(), int(record.size())) > 0;
    ok = ok && send_raw_depoch("NN.DEMO", "BHZ", 0, 100, raw.data(), int(raw.size()), StartTime + 0.25) > 0;
    ok = ok && send_raw3("NN.DEMO", "BHZ", nullptr, 0, 0, nullptr, 40) >= 0;  // a gap of 40 samples
    ok = ok && send_raw3("NN.DEMO", "BHN", nullptr, 0, -1, raw.data(), 12) > 0;
    ok = ok && send_flush3("NN.DEMO", "BHZ") >= 0;
    if (!ok) {
        std::perror("channel_example: cannot write the plugin channel");
        return 1;
    }
    return 0;
}
