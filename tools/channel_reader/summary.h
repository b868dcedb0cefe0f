// channel_reader's closing table: packets, samples and miniSEED records per station and channel.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "seedlink/channeldecoder.h"

namespace Orvik {
namespace VARN {

class Summary {
public:
    /// Counts the packet under its header's station and channel; samples are those a raw packet carries.
    void add(const ChannelPacket &packet);
    /// The table with a heading line, rows in order of station and channel, each line ending in a newline.
    std::string table() const;
    /// The same as one JSON object on one line, with a newline.
    std::string json() const;

private:
    struct Counts {
        uint64_t packets = 0, samples = 0, records = 0;
    };
    std::map<std::pair<std::string, std::string>, Counts> rows;
};

}  // namespace VARN
}  // namespace Orvik
