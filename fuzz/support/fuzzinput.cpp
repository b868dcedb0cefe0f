// The fuzz input reader, the report of a broken property, and the silent, formatting log sink that
// every target installs at start-up.
#include "fuzz/support/fuzzinput.h"

#include <sanitizer/common_interface_defs.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "client/log.h"

namespace Orvik {
namespace VARN {
namespace Fuzzing {

namespace {

void formatAndDrop(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
}

}  // namespace

std::string FuzzInput::line() {
    const void *end = std::memchr(data + position, '\n', left());
    if (!end) return rest();
    const size_t n = size_t(static_cast<const uint8_t *>(end) - (data + position));
    std::string text = bytes(n);
    ++position;
    return text;
}

std::string FuzzInput::bytes(size_t n) {
    n = std::min(n, left());
    std::string text(reinterpret_cast<const char *>(data + position), n);
    position += n;
    return text;
}

void fail(const char *file, int line, const char *condition) {
    char text[512];
    std::snprintf(text, sizeof text, "%s:%d: property broken: %s", file, line, condition);
    // Also through the sanitizers' report channel, which survives libFuzzer's -close_fd_mask.
    std::fprintf(stderr, "%s\n", text);
    __sanitizer_report_error_summary(text);
    std::abort();
}

}  // namespace Fuzzing
}  // namespace VARN
}  // namespace Orvik

// Every target logs into a sink that formats each message and drops it, so that the format and the
// arguments of every logging call site it reaches are exercised without printing.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    for (int level = 0; level < Orvik::VARN::LogLevelCount; ++level)
        Orvik::VARN::SetLogHandler(Orvik::VARN::LogLevel(level), Orvik::VARN::Fuzzing::formatAndDrop);
    return 0;
}
