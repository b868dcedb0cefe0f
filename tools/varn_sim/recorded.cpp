/*
 * Serves records from memory. loadReplay() cuts a miniSEED file into records and groups them by
 * stream ID, preEncode() draws records from another stream's cursor, and both put the result into
 * a RecordedStream. Each open() gives a new cursor with its own position over the records the
 * stream holds, so the stream must outlive its cursors and the record pointers they return.
 */
#include "tools/varn_sim/recorded.h"

#include <libmseed.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>

#include "client/log.h"

namespace Orvik {
namespace VARN {
namespace Sim {

namespace {

// Every record of the window in the order held: a replayed file may hold a record out of time order
// (a clock glitch), which is served where the file has it.
class RecordedCursor : public Cursor {
public:
    RecordedCursor(const std::vector<Record> &records, int64_t start, int64_t end)
        : at(records.begin()), last(records.end()), start(start), end(end) {}

    // A record outside the window is skipped and does not end the search, since a later one may
    // still overlap. For the window [20, 30) a record [10, 20) is left out and [19, 29) is served
    // whole.
    const Record *next() override {
        for (; at != last; ++at)
            if (at->end > start && at->start < end) return &*at++;
        return nullptr;
    }

private:
    std::vector<Record>::const_iterator at, last;
    int64_t start, end;
};

// The announcement's SFREQ as a fraction: whole Hz, or one sample every whole number of seconds.
std::string frequencyText(double rate) {
    // Both forms are rounded to whole numbers: 100 Hz gives 100/1 and 0.1 Hz gives 1/10. A rate of
    // 0 falls through to 0/1 and never reaches the division.
    if (rate >= 1) return std::to_string(std::lround(rate)) + "/1";
    if (rate > 0) return "1/" + std::to_string(std::lround(1 / rate));
    return "0/1";
}

// miniSEED pads its codes with blanks. With them removed, an empty location leaves two dots in a
// row in the stream ID, as in XX.STA1..HHZ.
std::string trimmedCode(const char *code) {
    std::string text(code);
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

}  // namespace

RecordedStream::RecordedStream(std::string streamID, std::string description, std::vector<Record> records)
    : id(std::move(streamID)), text(std::move(description)), records(std::move(records)) {}

std::unique_ptr<Cursor> RecordedStream::open(int64_t start, int64_t end, int64_t) const {
    return std::unique_ptr<Cursor>(new RecordedCursor(records, start, end));
}

bool loadReplay(const std::string &path, std::vector<std::unique_ptr<Stream>> &streams) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A failed open leaves the fail bit set, which is what this catches; an empty file passes here
    // and is refused further down.
    if (!file.good() && !file.eof()) {
        VARN_ERROR("cannot read %s", path.c_str());
        return false;
    }
    struct Group {
        std::string description;
        std::vector<Record> records;
    };
    // The map sorts by ID, so the order of first appearance is kept separately.
    std::vector<std::string> order;
    std::map<std::string, Group> groups;
    // msr_parse allocates this on first use and reuses it for later records, so one msr_free on
    // each way out is enough.
    MSRecord *msr = nullptr;
    size_t offset = 0;
    while (offset < bytes.size()) {
        const int left = static_cast<int>(std::min<size_t>(bytes.size() - offset, MAXRECLEN));
        int rc = msr_parse(&bytes[offset], left, &msr, -1, 0, 0);
        // A record without blockette 1000 ends where the next record's header starts; the last one
        // ends with the file.
        if (rc > 0) rc = msr_parse(&bytes[offset], left, &msr, left, 0, 0);
        if (rc != MS_NOERROR) {
            VARN_ERROR("%s: no valid miniSEED record at byte %zu", path.c_str(), offset);
            msr_free(&msr);
            return false;
        }
        std::string id = trimmedCode(msr->network) + "." + trimmedCode(msr->station) + "." +
                         trimmedCode(msr->location) + "." + trimmedCode(msr->channel);
        Record record;
        record.start = msr->starttime;
        record.end = msr->starttime;
        // The end lies one sample interval past the last sample: 500 samples at 100 Hz last
        // 5,000,000 microseconds. Without a sample rate the record has no duration.
        if (msr->samprate > 0) record.end += std::llround(msr->samplecnt * 1000000.0 / msr->samprate);
        record.payload = bytes.substr(offset, msr->reclen);
        Group &group = groups[id];
        // The first record of an ID fixes the stream's place and its announced rate; later records
        // leave both as they are.
        if (group.records.empty()) {
            order.push_back(id);
            group.description = "SFREQ:" + frequencyText(msr->samprate) + ", UOM:M/S, FMT:MSEED";
        }
        group.records.push_back(std::move(record));
        offset += msr->reclen;
    }
    msr_free(&msr);
    if (order.empty()) {
        VARN_ERROR("%s holds no miniSEED record", path.c_str());
        return false;
    }
    for (const std::string &id : order) {
        Group &group = groups[id];
        streams.emplace_back(new RecordedStream(id, group.description, std::move(group.records)));
    }
    return true;
}

std::unique_ptr<Stream> preEncode(const Stream &stream, int64_t begin, int64_t count) {
    std::vector<Record> records;
    records.reserve(count);
    std::unique_ptr<Cursor> cursor = stream.open(begin, OpenEnd, begin);
    for (int64_t i = 0; i < count; ++i) {
        const Record *record = cursor->next();
        // A stream that ends early gives fewer than `count` records.
        if (!record) break;
        records.push_back(*record);
    }
    return std::unique_ptr<Stream>(
        new RecordedStream(stream.streamID(), stream.description(), std::move(records)));
}

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
