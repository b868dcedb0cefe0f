/*
 * Turns the parsed options into the list of streams, then checks the finished list for repeated
 * IDs. Generated streams come first, each kept as it is or replaced by its pre-encoded form. The
 * replay file adds its own at the end, so one pass over the list finds clashes within and between
 * both kinds.
 */
#include "tools/varn_sim/catalog.h"

#include <set>

#include "client/log.h"
#include "tools/varn_sim/recorded.h"
#include "tools/varn_sim/synthetic.h"

namespace Orvik {
namespace VARN {
namespace Sim {

bool buildCatalog(const Options &options, int64_t startup, Catalog &catalog) {
    bool preEncoded = options.flood && options.records > 0;
    // Used for pre-encoding only; a begin of 0 counts as not given.
    int64_t begin = options.begin ? options.begin : startup;
    for (const StreamDefinition &definition : options.streams) {
        std::unique_ptr<Stream> stream(new SyntheticStream(definition, options.bigEndian));
        if (definition.layout == Layout::Opaque)
            VARN_INFO("%s: the client does not decode format %s; its packets carry RAW INT32 samples",
                      definition.streamID.c_str(), definition.format.c_str());
        catalog.push_back(preEncoded ? preEncode(*stream, begin, options.records) : std::move(stream));
    }
    if (!options.replayFile.empty() && !loadReplay(options.replayFile, catalog)) return false;
    std::set<std::string> seen;
    for (const std::unique_ptr<Stream> &stream : catalog) {
        if (!seen.insert(stream->streamID()).second) {
            VARN_ERROR("stream %s is served twice", stream->streamID().c_str());
            return false;
        }
    }
    return true;
}

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
