// Test fixture that catches what reaches descriptor 2 itself, for checks that a library we call
// prints nothing there; the plugin's own lines are read through the sink (WriterCapture).
#pragma once

#include <cstdio>
#include <string>

namespace Orvik {
namespace VARN {
namespace Testing {

/// While alive, descriptor 2 is an unnamed temporary file; text() reads what reached it so far.
/// The destructor puts the previous descriptor 2 back.
class StandardErrorCapture {
public:
    StandardErrorCapture();
    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture &) = delete;
    StandardErrorCapture &operator=(const StandardErrorCapture &) = delete;

    /// Everything written to descriptor 2 since the capture began; empty when it could not begin.
    std::string text() const;

private:
    FILE *file;
    int saved;  ///< the descriptor 2 to put back, or -1
};

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
