// The set of streams the simulator serves, built once from the command line: generated streams,
// replayed ones, and with --flood and --records the generated ones encoded in advance.
#pragma once

#include <memory>
#include <vector>

#include "tools/varn_sim/options.h"
#include "tools/varn_sim/stream.h"

namespace Orvik {
namespace VARN {
namespace Sim {

typedef std::vector<std::unique_ptr<Stream>> Catalog;

/// Builds the streams in command-line order (replayed ones after the generated ones). False
/// (logged) when the replay file fails or a stream ID appears twice.
bool buildCatalog(const Options &options, int64_t startup, Catalog &catalog);

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
