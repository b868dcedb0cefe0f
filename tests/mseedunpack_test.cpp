// libmseed's parsing and decoding kept within the record: announced samples that do not fit are refused
// before any decoder reads them, and so is a record claimed to be longer than it is (in the AddressSanitizer
// build a read behind the record fails the test).
#include "client/mseedunpack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/libmseedlog.h"
#include "tests/support/testdata.h"

namespace Orvik {
namespace VARN {
namespace {

// The reference record (data from byte 64, blockette 1000 at 48) with another encoding and sample count.
std::string recordWith(int encoding, uint16_t samples, int lengthExponent = 9) {
    std::string bytes = Testing::readTestData("mseed512_le.bin");
    std::memcpy(&bytes[30], &samples, 2);
    bytes[52] = char(encoding);
    bytes[54] = char(lengthExponent);
    return bytes;
}

struct Unpacked {
    int result;
    int64_t numsamples;
    char sampletype;
};

Unpacked unpack(const std::string &bytes, bool decode) {
    // An allocation of exactly the record, so that a read past it is one past the heap block.
    std::vector<char> record(bytes.begin(), bytes.end());
    MSRecord *parsed = nullptr;
    const int result = unpackRecord(record.data(), record.size(), &parsed, decode);
    Unpacked out{result, parsed ? parsed->numsamples : -1, parsed ? parsed->sampletype : '\0'};
    if (parsed) msr_free(&parsed);
    return out;
}

TEST(UnpackRecord, DecodesOnlySamplesThatFitTheRecord) {
    // 448 bytes of data behind the 64 header bytes.
    const struct {
        const char *name;
        int encoding;
        uint16_t samples;
        int lengthExponent;
        int result;
        int64_t decoded;
        char type;
    } cases[] = {
        {"32-bit integers filling the record", DE_INT32, 112, 9, MS_NOERROR, 112, 'i'},
        {"one 32-bit integer too many", DE_INT32, 113, 9, MS_GENERROR, 0, '\0'},
        {"16-bit integers announced to the limit", DE_INT16, 65535, 9, MS_GENERROR, 0, '\0'},
        {"GEOSCOPE 24-bit announced to the limit", DE_GEOSCOPE24, 65535, 9, MS_GENERROR, 0, '\0'},
        {"64-bit floats filling the record", DE_FLOAT64, 56, 9, MS_NOERROR, 56, 'd'},
        {"64-bit floats one too many", DE_FLOAT64, 57, 9, MS_GENERROR, 0, '\0'},
        {"text filling the record", DE_ASCII, 448, 9, MS_NOERROR, 448, 'a'},
        {"32-bit integers of a record claimed to be half as long", DE_INT32, 50, 8, MS_NOERROR, 50, 'i'},
        {"Steim-1 frames of a record claimed to be 4096 bytes long", DE_STEIM1, 100, 12, MS_GENERROR, 0,
         '\0'},
        {"Steim-2 frames of a record claimed to be 2^17 bytes long", DE_STEIM2, 100, 17, MS_GENERROR, 0,
         '\0'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Unpacked out = unpack(recordWith(c.encoding, c.samples, c.lengthExponent), true);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.numsamples, c.decoded);
        EXPECT_EQ(out.sampletype, c.type);
    }
}

TEST(UnpackRecord, HeaderOnlyParsesWhateverTheSamplesAnnounce) {
    const Unpacked out = unpack(recordWith(DE_INT32, 65535), false);
    EXPECT_EQ(out.result, MS_NOERROR);
    EXPECT_EQ(out.numsamples, 0);
}

// The copy that libmseed reads is reused: whatever came before, the bytes behind a record are zero,
// as libmseed finds them when a blockette runs over the record's end.
TEST(UnpackRecord, TheBytesBehindEveryRecordAreZero) {
    silenceLibmseedLog();  // some of these records are no valid miniSEED, which libmseed would say
    std::string longer = Testing::readTestData("mseed512_le.bin");
    longer.resize(4096, '\x7f');
    const struct {
        const char *name;
        std::string bytes;
        bool decode;
        bool parses;
    } cases[] = {
        {"a longer record first", longer, true, true},
        {"the reference record", Testing::readTestData("mseed512_le.bin"), true, true},
        {"the longer one again, header only", longer, false, true},
        {"a record of 256 bytes", recordWith(DE_INT32, 50, 8).substr(0, 256), true, true},
        {"16-bit integers", recordWith(DE_INT16, 200), true, true},
        {"Steim-2 frames", recordWith(DE_STEIM2, 100), true, true},
        {"nothing", std::string(), true, false},
        {"the 256 bytes after nothing", recordWith(DE_INT32, 50, 8).substr(0, 256), true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> record(c.bytes.begin(), c.bytes.end());
        MSRecord *parsed = nullptr;
        unpackRecord(record.data(), record.size(), &parsed, c.decode);
        ASSERT_EQ(parsed != nullptr && parsed->record != nullptr, c.parses);
        if (!parsed) continue;
        const char *copy = parsed->record;
        EXPECT_EQ(std::string(copy, record.size()), c.bytes);
        size_t nonZero = 0;
        for (size_t i = record.size(); i < record.size() + 2 * 65536; ++i) nonZero += copy[i] != 0;
        EXPECT_EQ(nonZero, 0u);
        msr_free(&parsed);
    }
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
