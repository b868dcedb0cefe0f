// Fuzz target for the stream file reader App::readStreams: any file content. Every request it makes has
// a four-part ID without control characters from the first token of a line, and a file it accepts
// yields one request per ID.
#include <algorithm>
#include <set>

#include "fuzz/support/fuzzinput.h"
#include "fuzz/support/scratchfile.h"
#include "tests/support/appprobe.h"

using namespace Orvik::VARN;

namespace {

// The first blank-separated token of every line that is not a comment, a CRLF line end read as LF.
std::set<std::string> streamIDsOf(const std::string &content) {
    std::set<std::string> ids;
    for (size_t start = 0; start < content.size();) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] != '#') ids.insert(line.substr(0, line.find(' ')));
        start = end + 1;
    }
    return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = Fuzzing::scratchPath("streams");
    const std::string content(reinterpret_cast<const char *>(data), size);
    FUZZ_CHECK(Fuzzing::writeScratch(path, content));

    Testing::AppProbe app({});
    app.startTime = Time(1700000000, 500000);
    const bool accepted = app.readStreams(path);

    FUZZ_CHECK(app.requests.size() == app.requestList.size());
    std::set<std::string> made;
    for (const App::Request *request : app.requestList) {
        FUZZ_CHECK(app.requests.at(request->streamID).get() == request);
        FUZZ_CHECK(std::count(request->streamID.begin(), request->streamID.end(), '.') == 3);
        // Nothing that would break a line of the request block.
        FUZZ_CHECK(std::none_of(request->streamID.begin(), request->streamID.end(),
                                [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }));
        FUZZ_CHECK(!request->resumed && request->startTime == app.startTime && !request->endTime.valid());
        made.insert(request->streamID);
    }
    if (accepted) FUZZ_CHECK(made == streamIDsOf(content));
    return 0;
}
