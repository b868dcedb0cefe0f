// Decoding the reference records with libmseed.
#include "tests/support/referencerecords.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <libmseed.h>

#include <algorithm>
#include <cmath>

#include "tests/support/testdata.h"

namespace Orvik {
namespace VARN {
namespace Testing {

namespace {

std::string trimmed(const char *code) {
    std::string text(code);
    // Removes every space, not just the padding at the end.
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

DecodedRecord fromParsed(const MSRecord &parsed, const char *bytes) {
    DecodedRecord out;
    // The record's own length decides how much is copied, as the buffer may go on with further
    // records.
    out.bytes.assign(bytes, size_t(parsed.reclen));
    out.network = trimmed(parsed.network);
    out.station = trimmed(parsed.station);
    out.location = trimmed(parsed.location);
    out.channel = trimmed(parsed.channel);
    out.quality = parsed.dataquality;
    out.start = parsed.starttime;
    out.rate = parsed.samprate;
    out.actualRate = parsed.Blkt100 ? parsed.Blkt100->samprate : 0;
    out.factor = parsed.fsdh->samprate_fact;
    out.multiplier = parsed.fsdh->samprate_mult;
    out.timeCorrection = parsed.fsdh->time_correct;
    out.activityFlags = parsed.fsdh->act_flags;
    // The blockette pointers are null when the record lacks them. The default is -1 because 0 is a
    // valid value, for the encoding too, where it means text.
    out.timingQuality = parsed.Blkt1001 ? parsed.Blkt1001->timing_qual : -1;
    out.encoding = parsed.Blkt1000 ? parsed.Blkt1000->encoding : -1;
    out.sequence = parsed.sequence_number;
    out.type = parsed.sampletype;
    for (int64_t i = 0; i < parsed.numsamples; ++i) {
        // The sample type tells how wide the elements of datasamples are, so the cast must match
        // it. A double holds each 32-bit integer and float exactly.
        switch (parsed.sampletype) {
            case 'i':
                out.values.push_back(static_cast<const int32_t *>(parsed.datasamples)[i]);
                break;
            case 'f':
                out.values.push_back(static_cast<const float *>(parsed.datasamples)[i]);
                break;
            case 'd':
                out.values.push_back(static_cast<const double *>(parsed.datasamples)[i]);
                break;
            default:
                out.values.push_back(static_cast<const char *>(parsed.datasamples)[i]);
                break;
        }
    }
    return out;
}

}  // namespace

int64_t DecodedRecord::sampleTime(int64_t i) const {
    // Without a rate the samples have no spacing, so each gets the start time, and the division by
    // zero is avoided.
    if (rate <= 0) return start;
    // Computed from the index instead of adding up a rounded interval, so errors do not build up:
    // at 3 samples per second, samples 1, 2 and 3 lie 333333, 666667 and 1000000 microseconds
    // after the start.
    return start + std::llround(double(i) * 1000000.0 / rate);
}

std::vector<std::string> referenceFiles() {
    std::vector<std::string> names;
    const std::string folder = std::string(VARN_SOURCE_DIR) + "/tests/data";
    if (DIR *dir = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.compare(0, 9, "libmseed_") == 0 && name.size() > 6 &&
                name.compare(name.size() - 6, 6, ".mseed") == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    // readdir gives no fixed order. A folder that cannot be opened leaves the list empty.
    std::sort(names.begin(), names.end());
    return names;
}

DecodedRecord decodeRecord(const char *bytes, size_t size) {
    MSRecord *parsed = nullptr;
    // msr_unpack takes a writable buffer, so it works on a copy and the caller's bytes stay as
    // they are.
    std::string copy(bytes, size);
    const int result = msr_unpack(&copy[0], int(size), &parsed, 1, 0);
    DecodedRecord out;
    if (result == MS_NOERROR)
        out = fromParsed(*parsed, copy.data());
    else
        ADD_FAILURE() << "libmseed cannot decode the record: " << ms_errorstr(result);
    // A failed call may have allocated the record already, so it is freed whatever the result was.
    if (parsed) msr_free(&parsed);
    return out;
}

std::vector<DecodedRecord> readReference(const std::string &name) {
    std::string bytes = readTestData(name);
    std::vector<DecodedRecord> records;
    MSRecord *parsed = nullptr;
    for (size_t offset = 0; offset < bytes.size();) {
        const int left = int(bytes.size() - offset);
        // The length -1 asks libmseed to find it. The result is 0 for a record, negative for an
        // error, and positive when more bytes are needed to tell.
        int result = msr_parse(&bytes[offset], left, &parsed, -1, 1, 0);
        // Without blockette 1000 libmseed finds a record's length at the next record's header, which
        // the last one has none of.
        if (result > 0) result = msr_parse(&bytes[offset], left, &parsed, left, 1, 0);
        if (result != MS_NOERROR) {
            ADD_FAILURE() << name << ": no record at byte " << offset;
            // Without a record length the start of the next one is unknown, so reading stops and
            // the records before it are returned.
            break;
        }
        // The same MSRecord is filled again on the next pass, so everything needed is copied out
        // now.
        records.push_back(fromParsed(*parsed, &bytes[offset]));
        offset += size_t(parsed->reclen);
    }
    if (parsed) msr_free(&parsed);
    return records;
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
