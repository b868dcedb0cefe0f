// Streams that hold a fixed list of records: miniSEED records replayed from a file, or generated
// records encoded once at start-up so that flooding costs no encoding.
#pragma once

#include <vector>

#include "tools/varn_sim/stream.h"

namespace Orvik {
namespace VARN {
namespace Sim {

class RecordedStream : public Stream {
public:
    /// `records` in the order in which they are served, normally time order.
    RecordedStream(std::string streamID, std::string description, std::vector<Record> records);

    const std::string &streamID() const override { return id; }
    std::string description() const override { return text; }
    bool finite() const override { return true; }
    /// The whole records that overlap [start, end), in the order held; `start` of 0 gives all.
    std::unique_ptr<Cursor> open(int64_t start, int64_t end, int64_t begin) const override;

private:
    std::string id;
    std::string text;
    std::vector<Record> records;
};

/// Reads every miniSEED record of `path` (one without blockette 1000 at the end of the file runs to
/// its end) and groups them into one stream per stream ID, in the order of first appearance, each
/// stream's records in file order. False (logged) when the file cannot be read or holds no record.
bool loadReplay(const std::string &path, std::vector<std::unique_ptr<Stream>> &streams);

/// The first `count` records of `stream` from `begin`, as a recorded stream.
std::unique_ptr<Stream> preEncode(const Stream &stream, int64_t begin, int64_t count);

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
