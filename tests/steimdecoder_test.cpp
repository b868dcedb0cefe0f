// The Steim decoder against libmseed's, the reference: every Steim record of tests/data, and records
// made here of every kind of word in both word orders, cut short by the header's sample count, with
// wrong integration constants, with words that Steim-2 does not define, and of random frames.
#include "client/steimdecoder.h"

#include <gtest/gtest.h>
#include <libmseed.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "client/libmseedlog.h"
#include "client/mseedunpack.h"
#include "tests/support/referencerecords.h"

namespace Orvik {
namespace VARN {
namespace {

constexpr int RecordSize = 512;
constexpr int DataOffset = 64;
constexpr int Frames = (RecordSize - DataOffset) / 64;

// What a decoder makes of a record: its samples, or a refusal.
struct Decoded {
    bool decoded = false;
    std::vector<int32_t> samples;
    bool operator==(const Decoded &o) const { return decoded == o.decoded && samples == o.samples; }
};

void PrintTo(const Decoded &d, std::ostream *out) {
    if (!d.decoded) {
        *out << "refused";
        return;
    }
    *out << d.samples.size() << " samples:";
    for (size_t i = 0; i < d.samples.size() && i < 12; ++i) *out << ' ' << d.samples[i];
}

// libmseed's decoding, the way the plugin calls it.
Decoded libmseed(const std::string &record) {
    silenceLibmseedLog();
    MSRecord *parsed = nullptr;
    Decoded out;
    if (unpackRecord(record.data(), record.size(), &parsed, true) == MS_NOERROR &&
        parsed->sampletype == 'i' && parsed->numsamples > 0) {
        const int32_t *samples = static_cast<const int32_t *>(parsed->datasamples);
        out.decoded = true;
        out.samples.assign(samples, samples + parsed->numsamples);
    }
    if (parsed) msr_free(&parsed);
    return out;
}

Decoded ours(Steim kind, const std::string &record, int dataOffset, bool bigEndian, int count) {
    Decoded out;
    out.samples.resize(size_t(count));
    out.decoded = decodeSteim(kind, reinterpret_cast<const unsigned char *>(record.data()) + dataOffset,
                              record.size() - size_t(dataOffset), bigEndian, count, out.samples.data());
    if (!out.decoded) out.samples.clear();
    return out;
}

void store16(uint16_t value, bool big, char *out) {
    out[big ? 0 : 1] = char(value >> 8);
    out[big ? 1 : 0] = char(value);
}

void store32(uint32_t value, bool big, char *out) {
    for (int i = 0; i < 4; ++i) out[big ? i : 3 - i] = char(value >> (24 - 8 * i));
}

// The ways a word can hold differences: the code in the frame's code word, the kind in the word's top
// two bits (Steim-2 codes 2 and 3 only), the differences and their width.
struct Width {
    Steim steim;
    unsigned code;
    unsigned kind;
    int count;
    int bits;
    const char *name;
};

const Width Widths[] = {
    {Steim::One, 1, 0, 4, 8, "Steim-1 four 8-bit"},    {Steim::One, 2, 0, 2, 16, "Steim-1 two 16-bit"},
    {Steim::One, 3, 0, 1, 32, "Steim-1 one 32-bit"},   {Steim::Two, 1, 0, 4, 8, "Steim-2 four 8-bit"},
    {Steim::Two, 2, 1, 1, 30, "Steim-2 one 30-bit"},   {Steim::Two, 2, 2, 2, 15, "Steim-2 two 15-bit"},
    {Steim::Two, 2, 3, 3, 10, "Steim-2 three 10-bit"}, {Steim::Two, 3, 0, 5, 6, "Steim-2 five 6-bit"},
    {Steim::Two, 3, 1, 6, 5, "Steim-2 six 5-bit"},     {Steim::Two, 3, 2, 7, 4, "Steim-2 seven 4-bit"},
};

// A 512-byte record of seven Steim frames from byte 64, behind a fixed header and a blockette 1000
// that give the compression, the word order and the sample count; written word by word.
class SteimRecord {
public:
    SteimRecord(Steim steim, bool bigEndian, bool headerBigEndian = true)
        : steim(steim), big(bigEndian), headerBig(headerBigEndian), bytes(RecordSize, '\0') {
        std::memcpy(&bytes[0], "000001D XSTA   BHZXX", 20);
        store16(2024, headerBig, &bytes[20]);
        store16(60, headerBig, &bytes[22]);
        store16(20, headerBig, &bytes[32]);
        store16(1, headerBig, &bytes[34]);
        bytes[39] = 1;
        store16(DataOffset, headerBig, &bytes[44]);
        store16(48, headerBig, &bytes[46]);
        store16(1000, headerBig, &bytes[48]);
        bytes[52] = char(steim);
        bytes[53] = big ? 1 : 0;
        bytes[54] = 9;
    }

    void constants(int32_t forward, int32_t reverse) {
        store32(uint32_t(forward), big, frame(0) + 4);
        store32(uint32_t(reverse), big, frame(0) + 8);
    }

    /// Room for another word.
    bool full() const { return next >= Frames * 16; }

    /// The next word: `code` in the code word and the `value` as it is to be read, host order.
    void word(unsigned code, uint32_t value) {
        char *out = place(code);
        store32(value, big, out);
    }
    /// The next word holding `d` in `width`.
    void differences(const Width &width, const std::vector<int32_t> &d) {
        char *out = place(width.code);
        if (width.bits == 8) {
            for (int i = 0; i < 4; ++i) out[i] = char(d[size_t(i)]);
        } else if (width.bits == 16) {
            store16(uint16_t(d[0]), big, out);
            store16(uint16_t(d[1]), big, out + 2);
        } else {
            uint32_t value = width.steim == Steim::Two ? width.kind << 30 : 0;
            const uint32_t mask = width.bits == 32 ? ~0u : (1u << width.bits) - 1;
            for (int i = 0; i < width.count; ++i)
                value |= (uint32_t(d[size_t(i)]) & mask) << (width.bits * (width.count - 1 - i));
            store32(value, big, out);
        }
    }

    /// The record with `count` samples in its header.
    std::string withCount(int count) const {
        std::string out = bytes;
        store16(uint16_t(count), headerBig, &out[30]);
        return out;
    }

private:
    char *frame(int f) { return &bytes[size_t(DataOffset + 64 * f)]; }

    char *place(unsigned code) {
        if (next % 16 == 0) next += 1;  // the code word
        if (next == 1) next = 3;        // the integration constants
        const int f = next / 16, w = next % 16;
        char *codes = frame(f);
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | uint8_t(codes[big ? i : 3 - i]);
        store32(value | code << (30 - 2 * w), big, codes);
        ++next;
        return frame(f) + 4 * w;
    }

    const Steim steim;
    const bool big, headerBig;
    std::string bytes;
    int next = 0;  ///< word index over all frames, code words included
};

// Differences that reach both ends of a width and cross zero.
std::vector<int32_t> edgeDifferences(int bits, std::mt19937 &random, int n) {
    const int64_t high = (int64_t(1) << (bits - 1)) - 1, low = -high - 1;
    const int32_t pattern[] = {int32_t(high), int32_t(low), -1, 0, 1, int32_t(high - 1), int32_t(low + 1)};
    std::uniform_int_distribution<int64_t> any(low, high);
    std::vector<int32_t> d;
    for (int i = 0; i < n; ++i) d.push_back(i < 7 ? pattern[i] : int32_t(any(random)));
    return d;
}

// A record filled with words of one width; `integrated` gets the samples that its differences make.
SteimRecord filled(const Width &width, bool big, bool headerBig, int32_t forward, std::mt19937 &random,
                   std::vector<int32_t> &integrated) {
    SteimRecord record(width.steim, big, headerBig);
    std::vector<int32_t> all;
    while (!record.full()) {
        const std::vector<int32_t> d = edgeDifferences(width.bits, random, width.count);
        record.differences(width, d);
        all.insert(all.end(), d.begin(), d.end());
    }
    integrated.assign(1, forward);
    for (size_t i = 1; i < all.size(); ++i)
        integrated.push_back(int32_t(uint32_t(integrated.back()) + uint32_t(all[i])));
    record.constants(forward, integrated.back());
    return record;
}

TEST(SteimDecoder, DecodesEveryReferenceRecordAsLibmseedDoes) {
    int records = 0;
    for (const std::string &name : Testing::referenceFiles()) {
        if (name.find("steim") == std::string::npos) continue;
        for (const Testing::DecodedRecord &reference : Testing::readReference(name)) {
            SCOPED_TRACE(name);
            // A record without samples (a detection) has no frames to decode.
            if (reference.values.empty()) continue;
            MSRecord *parsed = nullptr;
            ASSERT_EQ(msr_unpack(const_cast<char *>(reference.bytes.data()), int(reference.bytes.size()),
                                 &parsed, 0, 0),
                      MS_NOERROR);
            // Without blockette 1000 libmseed takes the frames as big-endian.
            const bool big = parsed->Blkt1000 ? int8_t(parsed->Blkt1000->byteorder) > 0 : true;
            const Steim kind = reference.encoding == DE_STEIM2 ? Steim::Two : Steim::One;
            const Decoded decoded =
                ours(kind, reference.bytes, parsed->fsdh->data_offset, big, int(parsed->samplecnt));
            msr_free(&parsed);
            ASSERT_TRUE(decoded.decoded);
            ASSERT_EQ(decoded.samples.size(), reference.values.size());
            for (size_t i = 0; i < reference.values.size(); ++i)
                ASSERT_EQ(decoded.samples[i], int32_t(reference.values[i])) << "sample " << i;
            ++records;
        }
    }
    EXPECT_GE(records, 40);
}

TEST(SteimDecoder, DecodesEveryKindOfWordInBothWordOrders) {
    std::mt19937 random(7);
    for (const Width &width : Widths)
        for (bool big : {true, false})
            for (bool headerBig : {true, false}) {
                SCOPED_TRACE(std::string(width.name) + (big ? ", big-endian" : ", little-endian") +
                             (headerBig ? " behind a big-endian header" : " behind a little-endian header"));
                std::vector<int32_t> expected;
                const SteimRecord record = filled(width, big, headerBig, -123456789, random, expected);
                const std::string bytes = record.withCount(int(expected.size()));
                const Decoded decoded = ours(width.steim, bytes, DataOffset, big, int(expected.size()));
                EXPECT_EQ(decoded, libmseed(bytes));
                EXPECT_EQ(decoded.samples, expected);
            }
}

TEST(SteimDecoder, StopsAtTheHeadersSampleCount) {
    std::mt19937 random(11);
    for (const Width &width : Widths)
        for (bool big : {true, false}) {
            std::vector<int32_t> expected;
            const SteimRecord record = filled(width, big, true, 1000, random, expected);
            // Within the first word, at its end, within the next, at the first frame's end and
            // one beyond, and one short of all.
            const int perWord = width.count;
            for (int count :
                 {1, 2, perWord, perWord + 1, 13 * perWord, 13 * perWord + 1, int(expected.size()) - 1}) {
                if (count < 1) continue;
                SCOPED_TRACE(std::string(width.name) + (big ? " big-endian" : " little-endian") + ", " +
                             std::to_string(count) + " samples");
                const std::string bytes = record.withCount(count);
                const Decoded decoded = ours(width.steim, bytes, DataOffset, big, count);
                EXPECT_EQ(decoded, libmseed(bytes));
                EXPECT_EQ(decoded.samples, std::vector<int32_t>(expected.begin(), expected.begin() + count));
            }
        }
}

TEST(SteimDecoder, KeepsWrongIntegrationConstantsAsLibmseedDoes) {
    const Width &width = Widths[6];  // three 10-bit differences
    const std::vector<int32_t> right = {500, 493, 502, 507, 500, 509, 514, 507, 516, 521, 514, 523};
    const struct {
        const char *name;
        int32_t forward, reverse;
    } cases[] = {
        {"both right", 500, 523},
        {"reverse constant wrong", 500, 999},
        {"forward constant wrong", 400, 523},
        {"both wrong, the sums wrapping", INT32_MAX - 3, 0},
    };
    for (bool big : {true, false}) {
        SteimRecord record(width.steim, big);
        for (int i = 0; i < 4; ++i) record.differences(width, {5, -7, 9});
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (big ? ", big-endian" : ", little-endian"));
            record.constants(c.forward, c.reverse);
            const std::string bytes = record.withCount(12);
            const Decoded decoded = ours(width.steim, bytes, DataOffset, big, 12);
            EXPECT_EQ(decoded, libmseed(bytes));
            // Every sample moves with the forward constant; the reverse one changes none.
            std::vector<int32_t> expected;
            for (int32_t sample : right)
                expected.push_back(int32_t(uint32_t(sample) - 500u + uint32_t(c.forward)));
            EXPECT_EQ(decoded.samples, expected);
        }
    }
}

TEST(SteimDecoder, PassesOverWordsWithoutDifferences) {
    for (Steim steim : {Steim::One, Steim::Two})
        for (bool big : {true, false}) {
            SteimRecord record(steim, big);
            record.word(0, 0xffffffff);
            record.differences(Widths[steim == Steim::One ? 0 : 3], {9, 1, 2, 3});
            for (int i = 0; i < 20; ++i) record.word(0, 0x12345678);
            record.differences(Widths[steim == Steim::One ? 0 : 3], {4, -5, 6, -7});
            record.constants(10, 8);
            const std::string bytes = record.withCount(8);
            const Decoded decoded = ours(steim, bytes, DataOffset, big, 8);
            EXPECT_EQ(decoded, libmseed(bytes));
            EXPECT_EQ(decoded.samples, (std::vector<int32_t>{10, 11, 13, 16, 20, 15, 21, 14}));
        }
}

TEST(SteimDecoder, RefusesWhatLibmseedRefuses) {
    const Width &threeTen = Widths[6];
    const struct {
        const char *name;
        Steim steim;
        unsigned code;
        uint32_t undefinedWord;  // after one word of three 10-bit differences
        int count;
        bool decoded;
    } cases[] = {
        {"Steim-2 code 2 of kind 0 before the count", Steim::Two, 2, 0x00000000, 4, false},
        {"Steim-2 code 3 of kind 3 before the count", Steim::Two, 3, 0xc0000000, 4, false},
        {"Steim-2 code 2 of kind 0 after the count", Steim::Two, 2, 0x00000000, 3, true},
        {"Steim-2 code 3 of kind 3 after the count", Steim::Two, 3, 0xffffffff, 3, true},
        {"frames that end before the count", Steim::Two, 0, 0, 4, false},
        {"the same word as Steim-1: one 32-bit difference", Steim::One, 3, 0xc0000000, 2, true},
    };
    for (bool big : {true, false})
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (big ? ", big-endian" : ", little-endian"));
            SteimRecord record(c.steim, big);
            if (c.steim == Steim::Two)
                record.differences(threeTen, {1, 2, 3});
            else
                record.word(3, 1);
            if (c.code != 0) record.word(c.code, c.undefinedWord);
            record.constants(7, 0);
            const std::string bytes = record.withCount(c.count);
            const Decoded decoded = ours(c.steim, bytes, DataOffset, big, c.count);
            EXPECT_EQ(decoded.decoded, c.decoded);
            EXPECT_EQ(decoded, libmseed(bytes));
        }
    // No difference at all, and less than one frame of data.
    const SteimRecord empty(Steim::Two, true);
    EXPECT_EQ(ours(Steim::Two, empty.withCount(1), DataOffset, true, 1), libmseed(empty.withCount(1)));
    EXPECT_FALSE(ours(Steim::Two, empty.withCount(1), DataOffset, true, 1).decoded);
    unsigned char frame[63] = {};
    int32_t sample;
    EXPECT_FALSE(decodeSteim(Steim::One, frame, sizeof frame, true, 1, &sample));
}

TEST(SteimDecoder, MatchesLibmseedOnRandomFrames) {
    std::mt19937 random(2024);
    int decoded = 0, refused = 0;
    for (int round = 0; round < 4000; ++round) {
        const Steim steim = random() % 2 ? Steim::One : Steim::Two;
        const bool big = random() % 2;
        SteimRecord record(steim, big, random() % 2);
        // Mostly codes that hold differences, so that counts are reached.
        while (!record.full()) record.word(random() % 8 ? 1 + random() % 3 : 0, uint32_t(random()));
        record.constants(int32_t(random()), int32_t(random()));
        const int count = 1 + int(random() % (steim == Steim::One ? 400 : 721));
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string bytes = record.withCount(count);
        const Decoded mine = ours(steim, bytes, DataOffset, big, count);
        ASSERT_EQ(mine, libmseed(bytes));
        ++(mine.decoded ? decoded : refused);
    }
    // Both outcomes are exercised.
    EXPECT_GT(decoded, 1000);
    EXPECT_GT(refused, 300);
}

}  // namespace
}  // namespace VARN
}  // namespace Orvik
