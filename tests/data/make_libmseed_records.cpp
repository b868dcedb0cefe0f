// Writes the libmseed_*.mseed reference files into a folder: miniSEED records packed by libmseed's own
// msr_pack, so that tests check our reading, splitting and forwarding against the library's writer
// and its decoder. Each file holds a few consecutive records of one stream, XR.REF.<loc>.<cha>; its
// name gives the record length, the encoding, the byte order and what else it exercises.
//
// Build and run from the repository's root:
//   c++ -std=c++17 -O1 tests/data/make_libmseed_records.cpp -lmseed -o /tmp/make_libmseed_records
//   /tmp/make_libmseed_records tests/data
#include <libmseed.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One msr_pack call: `samples` samples into records of `reclen` bytes; a non-empty `start` starts
// them there instead of after the part before. No samples: one record of `reclen` bytes that holds
// an event detection (blockette 201) at `start`, packed by msr_pack_header, since msr_pack packs
// no record without samples; the part after it goes on where the one before it ended.
struct Part {
    int reclen;
    int samples;
    const char *start = "";
};

struct Recipe {
    const char *file;
    const char *location;
    const char *channel;
    int encoding;
    int byteorder;  // 0 little-endian, 1 big-endian
    double rate;    // written by libmseed as a factor and a multiplier
    const char *start;
    std::vector<Part> parts;
    char quality = 'D';
    int timingQuality = -1;  // -1: no blockette 1001
    int timeCorrection = 0;  // units of 0.0001 s
    bool correctionApplied = false;
    bool withoutBlockette1000 = false;
    // Blockette 100, into which msr_pack writes `rate` as the actual rate; the factor and multiplier
    // then hold the nominal rate libmseed makes of it (20.00022125 Hz gives 20 Hz).
    bool blockette100 = false;
};

// Sample i of every file: a slow wave with a little noise, scaled to what the encoding holds.
double wave(int64_t i) { return std::sin(double(i) * 0.05) + double((i * 7919) % 211 - 105) / 2000.0; }

double amplitude(int encoding) {
    switch (encoding) {
        case DE_INT16:
            return 20000;
        case DE_STEIM1:
            return 100000;
        case DE_STEIM2:
            return 500000;
        default:
            return 1e9;
    }
}

struct Samples {
    std::vector<int32_t> ints;
    std::vector<float> floats;
    std::vector<double> doubles;
    std::string text;
    char type;

    Samples(int encoding, int64_t first, int count) {
        if (encoding == DE_FLOAT32) {
            type = 'f';
            for (int i = 0; i < count; ++i) floats.push_back(float(1000 * wave(first + i)));
        } else if (encoding == DE_FLOAT64) {
            type = 'd';
            for (int i = 0; i < count; ++i) doubles.push_back(1000 * wave(first + i));
        } else if (encoding == DE_ASCII) {
            type = 'a';
            for (int64_t line = first; int(text.size()) < count; ++line)
                text += "2024-03-01 log line " + std::to_string(line) + ": clock locked, 8 satellites\n";
            text.resize(size_t(count));
        } else {
            type = 'i';
            for (int i = 0; i < count; ++i)
                ints.push_back(int32_t(std::lround(amplitude(encoding) * wave(first + i))));
        }
    }

    void *data() {
        if (type == 'f') return floats.data();
        if (type == 'd') return doubles.data();
        if (type == 'a') return &text[0];
        return ints.data();
    }
};

struct Output {
    std::string bytes;
    bool withoutBlockette1000;
    int records = 0;
};

// Takes blockette 1000, the only blockette msr_pack writes without a 1001, out of the record again:
// no blockettes, the data where they were.
void dropBlockette1000(char *record) {
    record[39] = 0;
    record[46] = record[47] = 0;
    std::memset(record + 48, 0, 8);
}

void collect(char *record, int length, void *handlerData) {
    Output &out = *static_cast<Output *>(handlerData);
    if (out.withoutBlockette1000) dropBlockette1000(record);
    out.bytes.append(record, size_t(length));
    ++out.records;
}

// A record without samples: blockettes 1000 and 201 (a Murdock detection at the record's start).
std::string detectionRecord(const Recipe &recipe, const Part &part, int sequence) {
    MSRecord *msr = msr_init(nullptr);
    std::strcpy(msr->network, "XR");
    std::strcpy(msr->station, "REF");
    std::strcpy(msr->location, recipe.location);
    std::strcpy(msr->channel, recipe.channel);
    msr->dataquality = recipe.quality;
    msr->starttime = ms_timestr2hptime(const_cast<char *>(part.start));
    msr->samprate = recipe.rate;
    msr->encoding = int8_t(recipe.encoding);
    msr->byteorder = int8_t(recipe.byteorder);
    msr->sequence_number = sequence;
    msr->reclen = part.reclen;
    blkt_1000_s b1000;
    std::memset(&b1000, 0, sizeof(b1000));
    b1000.encoding = uint8_t(recipe.encoding);
    b1000.byteorder = uint8_t(recipe.byteorder);
    b1000.reclen = uint8_t(std::lround(std::log2(part.reclen)));
    msr_addblockette(msr, reinterpret_cast<char *>(&b1000), sizeof(b1000), 1000, 0);
    blkt_201_s b201;
    std::memset(&b201, 0, sizeof(b201));
    b201.amplitude = 41250;
    b201.period = 0.8f;
    b201.background_estimate = 900;
    ms_hptime2btime(msr->starttime, &b201.time);
    std::memcpy(b201.detector, "Z_SPWWSS", 8);
    msr_addblockette(msr, reinterpret_cast<char *>(&b201), sizeof(b201), 201, 0);
    std::string record(size_t(part.reclen), '\0');
    msr->record = &record[0];
    if (msr_pack_header(msr, 1, 0) < 0) record.clear();
    msr->record = nullptr;
    msr_free(&msr);
    return record;
}

bool write(const Recipe &recipe, const std::string &folder) {
    MSRecord *msr = msr_init(nullptr);
    std::strcpy(msr->network, "XR");
    std::strcpy(msr->station, "REF");
    std::strcpy(msr->location, recipe.location);
    std::strcpy(msr->channel, recipe.channel);
    msr->dataquality = recipe.quality;
    msr->starttime = ms_timestr2hptime(const_cast<char *>(recipe.start));
    msr->samprate = recipe.rate;
    msr->encoding = int8_t(recipe.encoding);
    msr->byteorder = int8_t(recipe.byteorder);
    msr->sequence_number = 1;
    // The fixed section that msr_pack fills in; what it does not compute, it takes from here.
    msr->fsdh = static_cast<fsdh_s *>(std::calloc(1, sizeof(fsdh_s)));
    msr->fsdh->time_correct = recipe.timeCorrection;
    if (recipe.correctionApplied) msr->fsdh->act_flags = 0x02;
    if (recipe.blockette100) {
        blkt_100_s b100;
        std::memset(&b100, 0, sizeof(b100));
        msr_addblockette(msr, reinterpret_cast<char *>(&b100), sizeof(b100), 100, 0);
    }
    if (recipe.timingQuality >= 0) {
        blkt_1001_s b1001;
        std::memset(&b1001, 0, sizeof(b1001));
        b1001.timing_qual = uint8_t(recipe.timingQuality);
        msr_addblockette(msr, reinterpret_cast<char *>(&b1001), sizeof(b1001), 1001, 0);
    }

    Output out;
    out.withoutBlockette1000 = recipe.withoutBlockette1000;
    int64_t first = 0;
    for (const Part &part : recipe.parts) {
        if (part.samples == 0) {
            const std::string record = detectionRecord(recipe, part, msr->sequence_number++);
            if (record.empty()) {
                std::fprintf(stderr, "%s: msr_pack_header failed\n", recipe.file);
                return false;
            }
            out.bytes += record;
            ++out.records;
            continue;
        }
        if (*part.start) msr->starttime = ms_timestr2hptime(const_cast<char *>(part.start));
        Samples samples(recipe.encoding, first, part.samples);
        msr->reclen = part.reclen;
        msr->datasamples = samples.data();
        msr->numsamples = part.samples;
        msr->sampletype = samples.type;
        int64_t packed = 0;
        if (msr_pack(msr, collect, &out, &packed, 1, 0) < 0 || packed != part.samples) {
            std::fprintf(stderr, "%s: msr_pack failed\n", recipe.file);
            return false;
        }
        first += part.samples;
    }
    msr->datasamples = nullptr;
    msr_free(&msr);

    const std::string path = folder + "/" + recipe.file;
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(out.bytes.data(), 1, out.bytes.size(), file) != out.bytes.size() ||
        std::fclose(file) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%-52s %d records, %zu bytes\n", recipe.file, out.records, out.bytes.size());
    return true;
}

const double PerDay = 1.0 / 86400;

const std::vector<Recipe> Recipes = {
    // Record lengths and the integer encodings, in both byte orders.
    {"libmseed_steim2_512_be.mseed", "", "HHZ", DE_STEIM2, 1, 20, "2024-03-01T00:00:00", {{512, 700}}},
    {"libmseed_steim2_512_le.mseed", "00", "HHZ", DE_STEIM2, 0, 20, "2024-03-01T00:00:00", {{512, 700}}},
    {"libmseed_steim1_256_le.mseed", "", "HHZ", DE_STEIM1, 0, 20, "2024-03-01T00:00:00", {{256, 300}}},
    {"libmseed_steim1_1024_be.mseed", "10", "HHZ", DE_STEIM1, 1, 20, "2024-03-01T00:00:00", {{1024, 700}}},
    {"libmseed_steim2_1024_le.mseed", "", "HHZ", DE_STEIM2, 0, 20, "2024-03-01T00:00:00", {{1024, 1000}}},
    {"libmseed_steim2_4096_be.mseed", "", "HHZ", DE_STEIM2, 1, 20, "2024-03-01T00:00:00", {{4096, 3000}}},
    {"libmseed_steim1_4096_le.mseed", "00", "HHZ", DE_STEIM1, 0, 20, "2024-03-01T00:00:00", {{4096, 5000}}},
    {"libmseed_int16_512_le.mseed", "", "HHZ", DE_INT16, 0, 20, "2024-03-01T00:00:00", {{512, 600}}},
    {"libmseed_int16_4096_be.mseed", "", "HHZ", DE_INT16, 1, 20, "2024-03-01T00:00:00", {{4096, 5000}}},
    {"libmseed_int32_512_be.mseed", "", "HHZ", DE_INT32, 1, 20, "2024-03-01T00:00:00", {{512, 300}}},
    {"libmseed_int32_1024_le.mseed", "", "HHZ", DE_INT32, 0, 20, "2024-03-01T00:00:00", {{1024, 600}}},
    // Encodings that do not unpack into 32-bit integers.
    {"libmseed_float32_512_le.mseed", "", "HHZ", DE_FLOAT32, 0, 20, "2024-03-01T00:00:00", {{512, 300}}},
    {"libmseed_float32_4096_be.mseed", "", "HHZ", DE_FLOAT32, 1, 20, "2024-03-01T00:00:00", {{4096, 2500}}},
    {"libmseed_float64_256_be.mseed", "", "HHZ", DE_FLOAT64, 1, 20, "2024-03-01T00:00:00", {{256, 70}}},
    {"libmseed_float64_1024_le.mseed", "", "HHZ", DE_FLOAT64, 0, 20, "2024-03-01T00:00:00", {{1024, 300}}},
    {"libmseed_text_512_be.mseed", "", "LOG", DE_ASCII, 1, 0, "2024-03-01T00:00:00", {{512, 1000}}},
    {"libmseed_text_4096_le.mseed", "", "LOG", DE_ASCII, 0, 0, "2024-03-01T00:00:00", {{4096, 9000}}},
    // One stream whose records change their length: 512, 4096 and 1024 bytes.
    {"libmseed_steim2_mixed_512_4096_1024_le.mseed",
     "",
     "HHZ",
     DE_STEIM2,
     0,
     20,
     "2024-03-01T00:00:00",
     {{512, 800}, {4096, 4000}, {1024, 900}, {512, 400}}},
    // Blockette 1001: timing quality 80 and a start time to the microsecond.
    {"libmseed_steim2_4096_le_b1001_q80_usec.mseed",
     "",
     "HHZ",
     DE_STEIM2,
     0,
     20,
     "2024-03-01T00:00:00.123456",
     {{4096, 3000}},
     'Q',
     80},
    {"libmseed_steim2_512_be_b1001_q80_usec.mseed",
     "",
     "HHZ",
     DE_STEIM2,
     1,
     20,
     "2024-03-01T00:00:00.123456",
     {{512, 700}},
     'Q',
     80},
    // Time corrections of -0.1234 s that the start times do not hold yet, and of 0.5 s that they do.
    {"libmseed_steim2_1024_be_time_correction.mseed",
     "",
     "HHZ",
     DE_STEIM2,
     1,
     20,
     "2024-03-01T00:00:00",
     {{1024, 1000}},
     'R',
     -1,
     -1234},
    {"libmseed_steim2_4096_le_time_correction_b1001_q80.mseed",
     "",
     "HHZ",
     DE_STEIM2,
     0,
     20,
     "2024-03-01T00:00:00.000050",
     {{4096, 3000}},
     'D',
     80,
     -1234},
    {"libmseed_steim2_512_le_time_correction_applied.mseed",
     "",
     "HHZ",
     DE_STEIM2,
     0,
     20,
     "2024-03-01T00:00:00",
     {{512, 700}},
     'D',
     -1,
     5000,
     true},
    // Sample rates whose factor and multiplier do not fit a 16-bit fraction, or are slow.
    {"libmseed_steim2_512_be_rate_1_per_day.mseed",
     "",
     "LHZ",
     DE_STEIM2,
     1,
     PerDay,
     "2023-01-01T00:00:00",
     {{512, 60}, {512, 60}, {512, 60}}},
    {"libmseed_steim2_4096_le_rate_1_per_day.mseed",
     "",
     "LHZ",
     DE_STEIM2,
     0,
     PerDay,
     "2022-01-01T00:00:00",
     {{4096, 400}}},
    {"libmseed_steim2_512_le_rate_1_per_60s.mseed",
     "",
     "LHZ",
     DE_STEIM2,
     0,
     1.0 / 60,
     "2024-03-01T00:00:00",
     {{512, 700}}},
    {"libmseed_steim1_1024_be_rate_0.1hz.mseed",
     "",
     "LHZ",
     DE_STEIM1,
     1,
     0.1,
     "2024-03-01T00:00:00",
     {{1024, 700}}},
    {"libmseed_steim2_4096_le_rate_200hz.mseed",
     "",
     "HHZ",
     DE_STEIM2,
     0,
     200,
     "2024-03-01T00:00:00",
     {{4096, 3000}}},
    // Old data: no blockette 1000, so Steim-1 in big-endian order and the length of the packet.
    {"libmseed_steim1_512_be_without_b1000.mseed",
     "",
     "HHZ",
     DE_STEIM1,
     1,
     20,
     "2024-03-01T00:00:00",
     {{512, 1200}},
     'D',
     -1,
     0,
     false,
     true},
    {"libmseed_steim1_4096_be_without_b1000.mseed",
     "",
     "HHZ",
     DE_STEIM1,
     1,
     20,
     "2024-03-01T00:00:00",
     {{4096, 5000}},
     'D',
     -1,
     0,
     false,
     true},
    // Blockette 100: an actual rate of 20.00022125 Hz beside the nominal 20 Hz, in records of 4096
    // bytes (split into pieces) and of 512 (passed on as they are). Blockette 1001 gives the start
    // times their microseconds, which the actual rate needs.
    {"libmseed_steim2_4096_le_b100_20.00022125hz.mseed",
     "",
     "HHZ",
     DE_STEIM2,
     0,
     20.00022125,
     "2024-03-01T00:00:00.000017",
     {{4096, 3000}},
     'D',
     100,
     0,
     false,
     false,
     true},
    {"libmseed_steim2_512_be_b100_20.00022125hz.mseed",
     "",
     "HHZ",
     DE_STEIM2,
     1,
     20.00022125,
     "2024-03-01T00:00:00.000017",
     {{512, 1000}},
     'D',
     100,
     0,
     false,
     false,
     true},
    // An event detection between the records of its stream: a record without samples.
    {"libmseed_steim2_512_le_detection.mseed",
     "",
     "HHZ",
     DE_STEIM2,
     0,
     20,
     "2024-03-01T00:00:00",
     {{512, 700}, {512, 0, "2024-03-01T00:00:21.5"}, {512, 700}}},
    // A clock glitch: one record stamped 2100-01-01 between records of 2024.
    {"libmseed_steim2_512_le_far_future.mseed",
     "",
     "HHZ",
     DE_STEIM2,
     0,
     20,
     "2024-03-01T00:00:00",
     {{512, 600}, {512, 100, "2100-01-01T00:00:00"}, {512, 600, "2024-03-01T00:00:30"}}},
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    for (const Recipe &recipe : Recipes)
        if (!write(recipe, argv[1])) return 1;
    return 0;
}
