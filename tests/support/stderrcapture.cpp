// Descriptor 2 redirected into a temporary file that the system removes when it is closed.
#include "tests/support/stderrcapture.h"

#include <unistd.h>

namespace Orvik {
namespace VARN {
namespace Testing {

StandardErrorCapture::StandardErrorCapture() : file(tmpfile()), saved(-1) {
    fflush(stderr);
    if (file) saved = dup(2);
    if (saved >= 0) dup2(fileno(file), 2);
}

StandardErrorCapture::~StandardErrorCapture() {
    fflush(stderr);
    if (saved >= 0) {
        dup2(saved, 2);
        close(saved);
    }
    if (file) fclose(file);
}

std::string StandardErrorCapture::text() const {
    if (saved < 0) return std::string();
    fflush(stderr);
    std::string all;
    char block[4096];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fileno(file), block, sizeof(block), at);
        if (got <= 0) break;
        all.append(block, size_t(got));
        at += got;
    }
    return all;
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
