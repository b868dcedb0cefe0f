// The one steady clock of the process: seconds that no adjustment of the time of day moves, for
// rates and intervals; the units that read it take it as a replaceable function for their tests.
#pragma once

namespace Orvik {
namespace VARN {

/// Seconds on CLOCK_MONOTONIC.
double monotonicSeconds();

}  // namespace VARN
}  // namespace Orvik
