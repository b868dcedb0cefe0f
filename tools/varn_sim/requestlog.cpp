/*
 * Writes request lines to a text file with the connection number in front. Until open() has
 * succeeded write() returns without effect, and the destructor closes the file.
 */
#include "tools/varn_sim/requestlog.h"

#include <boost/algorithm/string/predicate.hpp>
#include <cerrno>
#include <cstring>

#include "client/log.h"

namespace Orvik {
namespace VARN {
namespace Sim {

RequestLog::~RequestLog() {
    if (file) std::fclose(file);
}

bool RequestLog::open(const std::string &path) {
    file = std::fopen(path.c_str(), "w");
    if (!file) VARN_ERROR("cannot write request log %s: %s", path.c_str(), std::strerror(errno));
    return file != nullptr;
}

void RequestLog::write(int connection, const std::string &line) {
    if (!file) return;
    std::string text = line;
    if (boost::istarts_with(line, "AUTH ")) {
        // The search starts behind the keyword, so "AUTH me secret" is logged as "AUTH me ***".
        size_t blank = line.find(' ', 5);
        text = line.substr(0, blank == std::string::npos ? line.size() : blank) + " ***";
    }
    std::fprintf(file, "%d %s\n", connection, text.c_str());
    std::fflush(file);
}

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
