// Per-packet cost of the session and record code on the packet loop's path: one request state line
// into the session table, one 512-byte miniSEED record, one RAW packet of 100 INT32 samples.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "client/mseedpacket.h"
#include "client/rawpacket.h"
#include "client/sessiontable.h"

namespace {

using namespace Orvik::VARN;

void handleRequestStateLine(benchmark::State &state) {
    SessionTable table;
    const std::string open = std::string("REQUESTS") + '\0';
    table.handleResponse(open.data(), int(open.size()));
    // Counted with the NUL that replaced the line end, as the packet loop passes it.
    const std::string line = std::string("ID:7,SID:XX.STA1..HHZ,SFREQ:100/1,UOM:M/S,FMT:RAW/INT32") + '\0';
    for (auto _ : state) benchmark::DoNotOptimize(table.handleResponse(line.data(), int(line.size())));
}
BENCHMARK(handleRequestStateLine);

void mseedGet512(benchmark::State &state) {
    std::ifstream file(VARN_SOURCE_DIR "/tests/data/mseed512_le.bin", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() != 512) {
        state.SkipWithError("reference record missing");
        return;
    }
    for (auto _ : state) {
        // A fresh record per packet, as the packet loop uses them.
        MSEEDDataRecord record;
        arraybuf in(&bytes[0], bytes.size());
        benchmark::DoNotOptimize(record.get(in, 512, Time(), Time(), -1));
    }
}
BENCHMARK(mseedGet512);

void rawGetData100Int32(benchmark::State &state) {
    std::string samples(400, '\x01');
    const Time start(1709210096, 789000);
    for (auto _ : state) {
        RawDataRecord record;
        record.setStartTime(start);
        record.setSamplingFrequency(100, 1);
        record.setDataType(INT32);
        arraybuf in(&samples[0], samples.size());
        benchmark::DoNotOptimize(record.getData(in, int(samples.size()), Time(), Time(), -1));
        benchmark::DoNotOptimize(record.endTime());
    }
}
BENCHMARK(rawGetData100Int32);

}  // namespace
