// The three streams that the cut and restart tests serve: two miniSEED streams, one with a location
// code, and a RAW one, with how each shows on the plugin channel.
#pragma once

#include "tests/support/channelsamples.h"

namespace Orvik {
namespace VARN {
namespace Testing {

struct MixedStream {
    const char *definition;  ///< varn_sim's --stream
    const char *id;
    Sim::Rate rate;
    const char *station;  ///< the station and channel texts of its runs on the channel
    const char *channel;
};

inline constexpr MixedStream MixedStreams[] = {
    {"NN.STA..BHZ:100:MSEED/STEIM2/512", "NN.STA..BHZ", {100, 1}, "NN.STA", ""},
    {"NN.STU.00.HHZ:100:MSEED/STEIM2/512", "NN.STU.00.HHZ", {100, 1}, "NN.STU  ", "00HHZ"},
    {"NN.STR..BHZ:20:RAW/INT32/50", "NN.STR..BHZ", {20, 1}, "NN.STR", "BHZ"},
};

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
