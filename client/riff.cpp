// The chunk reader base.
#include "client/riff.h"

namespace Orvik {
namespace VARN {
namespace RIFF {

Chunk::~Chunk() {}

}  // namespace RIFF
}  // namespace VARN
}  // namespace Orvik
