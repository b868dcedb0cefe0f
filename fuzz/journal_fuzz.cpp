// Fuzz target for the journal reader: any file content loaded as the plugin's states. Whatever it
// accepts is written back and read again to the same table, and continues only covered streams.
#include <cctype>
#include <map>

#include "client/streamid.h"
#include "client/wildcard.h"
#include "fuzz/support/fuzzinput.h"
#include "fuzz/support/scratchfile.h"
#include "tests/support/appprobe.h"
#include "tests/support/journalfile.h"

using namespace Orvik::VARN;

namespace {

bool hasSpace(const std::string &text) {
    for (unsigned char c : text)
        if (std::isspace(c)) return true;
    return false;
}

// Every state that one all-covering request matches is continued from its time, open-ended, by its
// first four pieces; of states that share them, the last in map order sets the start.
void checkResumed(Testing::AppProbe &app) {
    const std::string everything = "*.*.*.*";
    std::map<std::string, Time> starts;
    for (const auto &state : app.states) {
        if (!matchWildcard(everything, state.first)) continue;
        const std::vector<std::string> parts = splitAtEveryDot(state.first);
        starts[parts[0] + "." + parts[1] + "." + parts[2] + "." + parts[3]] = state.second;
    }
    app.addRequest("*", "*", "*", "*", Time(), Time(), {}, false);
    app.resumeStates();
    FUZZ_CHECK(app.requests.size() == app.requestList.size());
    FUZZ_CHECK(app.requestList.size() == starts.size() + (starts.count(everything) ? 0 : 1));
    for (const App::Request *request : app.requestList) {
        if (starts.count(request->streamID) == 0) {
            FUZZ_CHECK(request->streamID == everything && !request->resumed);
            continue;
        }
        FUZZ_CHECK(request->resumed && !request->endTime.valid());
        FUZZ_CHECK(starts.at(request->streamID) == request->startTime);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string input = Fuzzing::scratchPath("journal"),
                             output = Fuzzing::scratchPath("written");
    FUZZ_CHECK(Fuzzing::writeScratch(input, std::string(reinterpret_cast<const char *>(data), size)));

    Testing::AppProbe app({});
    app.journalFile = input;
    app.journal.read();
    for (const auto &state : app.states) FUZZ_CHECK(!state.first.empty() && !hasSpace(state.first));

    app.journalFile = output;
    app.journal.write();
    FUZZ_CHECK(Testing::readJournal(output) == app.states);

    checkResumed(app);
    return 0;
}
