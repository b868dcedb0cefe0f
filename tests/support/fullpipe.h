// A pipe that is full when a test gets it, as a log reader that has stalled leaves standard error:
// its write end takes nothing more until the test drains the read end.
#pragma once

#include <string>

namespace Orvik {
namespace VARN {
namespace Testing {

class FullPipe {
public:
    /// A pipe of two pages' capacity, filled. With `nonBlocking` its write end refuses writes with
    /// EAGAIN instead of waiting (for this process, which shares that flag with its children).
    explicit FullPipe(bool nonBlocking);
    ~FullPipe();
    FullPipe(const FullPipe &) = delete;
    FullPipe &operator=(const FullPipe &) = delete;

    /// The write end; closed on exec, so that only a descriptor made from it with dup2 passes on.
    int writeEnd() const { return fds[1]; }
    /// Reads what the pipe holds now, without waiting, and returns what was written after the
    /// filling; the filling itself is read and discarded first.
    std::string drain();

private:
    int fds[2] = {-1, -1};
    size_t fillLeft = 0;  ///< bytes of the filling not yet read back
};

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
