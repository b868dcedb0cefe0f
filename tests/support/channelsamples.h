// The samples that reached SeedLink, run by run, checked against the simulator's sample formula, so
// that end-to-end tests compare what the plugin passed on with what the server generated.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/datetime.h"
#include "seedlink/channeldecoder.h"
#include "tools/varn_sim/generator.h"

namespace Orvik {
namespace VARN {
namespace Testing {

/// Consecutive samples of one stream as one packet or record carried them.
struct SampleRun {
    std::string station;  ///< the packet's station text; "NET.STA" of a miniSEED record
    std::string channel;  ///< the packet's channel text; empty for a miniSEED record
    int64_t start;        ///< time of the first sample, microseconds since 1970
    std::vector<int32_t> values;
};

/// The runs of channel packets: raw packets as they are (a continued packet extends the run before
/// it), miniSEED records decoded with libmseed. A record that does not decode fails the test.
std::vector<SampleRun> sampleRuns(const std::vector<ChannelPacket> &packets);

/// The runs of 512-byte miniSEED records one after the other, as dump mode writes them.
std::vector<SampleRun> recordRuns(const std::string &records);

/// The runs with this station and channel text.
std::vector<SampleRun> runsOf(const std::vector<SampleRun> &runs, const std::string &station,
                              const std::string &channel = "");

/// Index of the first sample at or after `t` of a stream at `rate`.
int64_t sampleIndex(Sim::Rate rate, const Time &t);

/// Success when every run holds the simulator's samples of `streamID` at `rate` at their times on its
/// sample grid, and the runs together cover the sample indices [first, end) without a gap (samples
/// sent twice allowed) and nothing else.
testing::AssertionResult coversGenerated(const std::vector<SampleRun> &runs, const std::string &streamID,
                                         Sim::Rate rate, int64_t first, int64_t end);

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
