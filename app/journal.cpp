#include "app/journal.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

#include "app/logwriters.h"
#include "app/replacementfile.h"
#include "client/log.h"
#include "client/sessiontable.h"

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

void writeStates(const StateTable &states, FILE *out, bool flushEachLine) {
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

}  // namespace

Time &StateIndex::entry(int id, const std::string &streamID) {
    if (id < 0 || id > MaxPacketRequestID) return states[streamID];
    if (byID.size() <= size_t(id)) byID.resize(size_t(id) + 1, nullptr);
    StateTable::value_type *&remembered = byID[size_t(id)];
    if (!remembered || remembered->first != streamID) remembered = &*states.try_emplace(streamID).first;
    return remembered->second;
}

Journal::Journal(StateTable &states, const std::string &path, const TimeSpan &threshold, Clock clock)
    : states(states), path(path), threshold(threshold), clock(clock), index(states) {}

bool Journal::read() {
    VARN_DEBUG("Reading states from file %s", path.c_str());
    std::ifstream file(path);
    if (!file) {
        LogError("Unable to load last state from file %s", path.c_str());
        return false;
    }
    // Line ends do not matter: the file is a sequence of (stream ID, end time) token pairs.
    while (file.good()) {
        std::string streamID, timeText;
        file >> streamID >> timeText;
        Time time;
        if (!streamID.empty() && time.fromString(timeText, JournalTimeFormat)) states[streamID] = time;
    }
    return true;
}

void Journal::resume(const std::function<bool(const std::string &)> &covered,
                     const std::function<void(const std::string &, const Time &)> &request) const {
    for (const auto &state : states)
        if (covered(state.first)) request(state.first, state.second);
}

bool Journal::withinThreshold(const std::string &streamID, const Time &endTime) const {
    const Time now = clock();
    if (endTime > now && endTime - now > threshold) {
        LogWarning("%s: end time offset threshold reached: %s", streamID.c_str(), endTime.iso().c_str());
        return false;
    }
    return true;
}

bool Journal::note(const std::string &streamID, const Time &endTime) {
    if (!withinThreshold(streamID, endTime)) return false;
    states[streamID] = endTime;
    return true;
}

bool Journal::note(int id, const std::string &streamID, const Time &endTime) {
    if (!withinThreshold(streamID, endTime)) return false;
    index.entry(id, streamID) = endTime;
    return true;
}

void Journal::write() const {
    if (path.empty()) {
        VARN_DEBUG("Flushing states");
        writeStates(states, stdout, true);
        return;
    }

    const auto reportFallback = [this] {
        LogError("Unable to save state to %s, write to stdout", path.c_str());
    };
    ReplacementFile file;
    const bool opened = file.open(path);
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
