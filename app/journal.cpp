// The journal: the end time of the last record passed on per stream, read at start-up to resume
// the streams and written back whole at shut-down.
#include <algorithm>
#include <cctype>
#include <fstream>

#include "app/app.h"
#include "app/logwriters.h"
#include "app/replacementfile.h"
#include "app/streamid.h"
#include "client/log.h"
#include "client/wildcard.h"

namespace Orvik {
namespace VARN {

namespace {

const char *const JournalTimeFormat = "%FT%T.%fZ";

// The journal is read back as white-space separated tokens: a stream ID with white space in it would
// take the place of its time and put every later pair out of step.
bool fitsJournal(const std::string &streamID) {
    return std::none_of(streamID.begin(), streamID.end(),
                        [](char c) { return std::isspace((unsigned char)c); });
}

void writeStates(const std::map<std::string, Time> &states, FILE *out, bool flushEachLine) {
    for (const auto &state : states) {
        if (!fitsJournal(state.first)) {
            LogWarning("%s: stream ID holds white space, not written to the journal", state.first.c_str());
            continue;
        }
        // The stream ID byte for byte: a token read from a damaged journal may hold a NUL, and a
        // shortened ID written back would be read as another stream's state.
        fwrite(state.first.data(), 1, state.first.size(), out);
        fprintf(out, " %s\n", state.second.iso().c_str());
        if (flushEachLine) fflush(out);
    }
    fflush(out);
}

// False, with the warning, for an end time more than `threshold` ahead of the clock.
bool withinThreshold(const std::string &streamID, const Time &endTime, const TimeSpan &threshold) {
    const Time now = Time::GMT();
    if (endTime > now && endTime - now > threshold) {
        LogWarning("%s: end time offset threshold reached: %s", streamID.c_str(), endTime.iso().c_str());
        return false;
    }
    return true;
}

}  // namespace

void App::loadStates() {
    VARN_DEBUG("Reading states from file %s", journalFile.c_str());
    std::ifstream file(journalFile);
    if (!file) {
        LogError("Unable to load last state from file %s", journalFile.c_str());
        return;
    }
    // Line ends do not matter: the file is a sequence of (stream ID, end time) token pairs.
    while (file.good()) {
        std::string streamID, timeText;
        file >> streamID >> timeText;
        Time time;
        if (!streamID.empty() && time.fromString(timeText, JournalTimeFormat)) states[streamID] = time;
    }
}

void App::resumeStates() {
    // The requests added here are concrete unless the journal itself holds a pattern, so the
    // wildcard list grows with them only then; a request is covered when an exact lookup or one of
    // the wildcards matches, which is what searching requestList in order would find.
    for (const auto &state : states) {
        const std::string &streamID = state.first;
        bool covered = requests.count(streamID) != 0;
        for (auto it = wildcardRequests.begin(); !covered && it != wildcardRequests.end(); ++it)
            covered = matchWildcard((*it)->streamID, streamID);
        if (!covered) continue;
        const std::vector<std::string> parts = splitStreamID(streamID);
        addRequest(parts[0], parts[1], parts[2], parts[3], state.second, Time::Null, {}, true);
    }
}

void App::setStreamState(const std::string &streamID, const Time &endTime) {
    if (withinThreshold(streamID, endTime, endTimeThreshold)) states[streamID] = endTime;
}

void App::setStreamState(int id, const std::string &streamID, const Time &endTime) {
    if (id < 0 || id > MaxPacketRequestID) {
        setStreamState(streamID, endTime);
        return;
    }
    if (!withinThreshold(streamID, endTime, endTimeThreshold)) return;
    if (stateByID.size() <= size_t(id)) stateByID.resize(size_t(id) + 1, nullptr);
    std::map<std::string, Time>::value_type *&state = stateByID[size_t(id)];
    if (!state || state->first != streamID) state = &*states.try_emplace(streamID).first;
    state->second = endTime;
}

void App::saveStates() {
    if (journalFile.empty()) {
        VARN_DEBUG("Flushing states");
        writeStates(states, stdout, true);
        return;
    }

    const auto reportFallback = [this] {
        LogError("Unable to save state to %s, write to stdout", journalFile.c_str());
    };
    ReplacementFile file;
    const bool opened = file.open(journalFile);
    if (!opened) reportFallback();
    VARN_DEBUG("Flushing states");
    if (opened) {
        writeStates(states, file.stream(), false);
        if (file.commit()) return;
        reportFallback();
    }
    writeStates(states, stdout, true);
}

}  // namespace VARN
}  // namespace Orvik
