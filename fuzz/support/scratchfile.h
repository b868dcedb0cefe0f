// A file that a fuzz target rewrites for every input, for units that read a path: it lives in a folder
// of its own, in memory where possible, that is removed when the fuzzing process ends.
#pragma once

#include <string>

namespace Orvik {
namespace VARN {
namespace Fuzzing {

/// The path of `name` in the process's scratch folder, created on first use.
std::string scratchPath(const std::string &name);
/// Replaces the file's content with `bytes`; false when it cannot be written.
bool writeScratch(const std::string &path, const std::string &bytes);

}  // namespace Fuzzing
}  // namespace VARN
}  // namespace Orvik
