// A synthetic stream as the command line describes it: "ID:RATE:FORMAT[:UOM]", for example
// "XX.STA1..HHZ:100:MSEED/STEIM2/512" or "XX.STA1..HHZ:1/10:RAW/INT32/50:M/S".
#pragma once

#include <string>

#include "client/packet.h"
#include "tools/varn_sim/generator.h"

namespace Orvik {
namespace VARN {
namespace Sim {

/// How a stream's data packets are laid out.
enum class Layout {
    MiniSEED,  ///< one miniSEED record per packet
    Raw,       ///< time prefix and samples of a sample type the client knows
    Opaque     ///< a format the client does not decode: announced as given, sent as RAW INT32 samples
};

struct StreamDefinition {
    std::string streamID;  ///< NET.STA.LOC.CHA
    std::string net, sta, loc, cha;
    Rate rate;
    Layout layout = Layout::MiniSEED;
    /// The FMT field of the announcement: "MSEED", "RAW/INT32", or an opaque format as given.
    std::string format;
    int encoding = 11;            ///< miniSEED encoding code (libmseed DE_*)
    int recordLength = 512;       ///< miniSEED record length in bytes
    DataType sampleType = INT32;  ///< RAW and opaque layouts
    int samplesPerPacket = 100;   ///< RAW and opaque layouts
    std::string uom = "M/S";
};

/// Parses one stream description; on failure returns false with the reason in `error`.
bool parseStreamDefinition(const std::string &text, StreamDefinition &definition, std::string &error);

/// Splits NET.STA.LOC.CHA into its four codes, each within the length miniSEED allows (2, 5, 2, 3)
/// and the station not empty; false otherwise.
bool splitMiniSEEDCodes(const std::string &streamID, StreamDefinition &definition);

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
