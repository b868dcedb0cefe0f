// Cost of splitting a miniSEED record of another length into the 512-byte records SeedLink takes:
// libmseed decodes it and packs it again, once per record of such a stream.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "client/mseedsplitter.h"

namespace {

using namespace Orvik::VARN;

// The first record of a reference file of libmseed's packer, `length` bytes long.
void split(benchmark::State &state, const char *file, size_t length) {
    std::ifstream in(std::string(VARN_SOURCE_DIR "/tests/data/") + file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < length) {
        state.SkipWithError("reference record missing");
        return;
    }
    bytes.resize(length);
    MSEEDSplitter splitter;
    size_t pieces = 0;
    for (auto _ : state) {
        if (!splitter.split(bytes.data(), bytes.size())) {
            state.SkipWithError("the record does not split");
            return;
        }
        pieces += splitter.count();
    }
    state.counters["pieces"] = benchmark::Counter(double(pieces), benchmark::Counter::kAvgIterations);
    state.counters["records"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(split, steim2_1024, "libmseed_steim2_1024_le.mseed", 1024);
BENCHMARK_CAPTURE(split, steim2_4096, "libmseed_steim2_4096_be.mseed", 4096);
BENCHMARK_CAPTURE(split, steim1_4096, "libmseed_steim1_4096_le.mseed", 4096);
BENCHMARK_CAPTURE(split, int16_4096, "libmseed_int16_4096_be.mseed", 4096);
BENCHMARK_CAPTURE(split, float32_4096, "libmseed_float32_4096_be.mseed", 4096);
BENCHMARK_CAPTURE(split, text_4096, "libmseed_text_4096_le.mseed", 4096);
BENCHMARK_CAPTURE(split, steim1_256, "libmseed_steim1_256_le.mseed", 256);

}  // namespace
