// Reading the journal file line by line and writing it back with the lines it keeps.
#include "app/journal/journaltext.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "app/journal/linereader.h"
#include "app/journal/targetpath.h"
#include "client/log.h"
#include "client/logwriters.h"
#include "client/streamid.h"
#include "client/wildcard.h"

namespace Orvik {
namespace VARN {

namespace {

const char *const JournalTimeFormat = "%FT%T.%fZ";

bool isSpace(char c) { return std::isspace((unsigned char)c); }

/// The first index from `at` on where `line` holds (`space`) or does not hold white space.
size_t skip(const std::string &line, size_t at, bool space) {
    while (at < line.size() && isSpace(line[at]) == space) ++at;
    return at;
}

/// Whether the journal can hold `streamID`. It is read back line by line as white-space separated
/// words, so a stream ID with white space in it would not read back; one with a wildcard would come
/// back as a request that widens what is asked for; and no line may pass the reader's bound. `report`
/// warns about one that cannot.
bool fitsJournal(const std::string &streamID, const std::string &line, bool report) {
    if (std::any_of(streamID.begin(), streamID.end(), isSpace)) {
        if (report)
            LogWarning("%s: stream ID holds white space, not written to the journal", streamID.c_str());
        return false;
    }
    if (hasWildcard(streamID)) {
        if (report)
            LogWarning("%s: stream ID holds wildcard characters, not written to the journal",
                       streamID.c_str());
        return false;
    }
    if (line.size() > JournalText::MaxLineBytes) {
        if (report) LogWarning("%s: stream ID too long, not written to the journal", streamID.c_str());
        return false;
    }
    return true;
}

/// Writes `line` byte for byte (a line of a damaged journal may hold a NUL, and one cut short at it
/// would be read as another stream's state).
void putLine(const std::string &line, FILE *out) {
    fwrite(line.data(), 1, line.size(), out);
    fputc('\n', out);
}

}  // namespace

bool beyondThreshold(const Time &endTime, const Time &now, const TimeSpan &threshold) {
    return endTime > now && endTime - now > threshold;
}

JournalText::ReadStatus JournalText::read(const std::string &path, StateTable &states, const Time &now,
                                          const TimeSpan &threshold) {
    const auto missing = [&path] {
        LogError("Unable to load last state from file %s", path.c_str());
        return ReadStatus::Missing;
    };
    const auto refuse = [&path](const std::string &reason) {
        LogError("Unable to read journal %s: %s; not started, the file is left as it is", path.c_str(),
                 reason.c_str());
        return ReadStatus::Refused;
    };
    TargetPath target;
    switch (target.resolve(path)) {
        case TargetPath::Result::Resolved:
            break;
        case TargetPath::Result::Unreachable:
            return missing();
        case TargetPath::Result::Refused:
            return refuse(target.reason());
    }
    switch (target.kind()) {
        case FileKind::Missing:
            return missing();
        case FileKind::CharacterDevice:
            return ReadStatus::Read;
        case FileKind::Other:
            return refuse(target.reason());
        case FileKind::Regular:
            break;
    }
    // O_NONBLOCK: a FIFO put in the file's place since the check opens without waiting for a writer,
    // and is then refused as no regular file.
    const int fd = target.openFile(O_RDONLY | O_NONBLOCK);
    if (fd < 0) return refuse(strerror(errno));
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return refuse("not a regular file");
    }
    LineReader reader(fd, MaxLineBytes);
    std::string line;
    LineReader::Result result;
    while ((result = reader.next(line)) == LineReader::Result::Line)
        take(path, reader.lineNumber(), line, states, now, threshold);
    const int error = reader.error();
    close(fd);
    switch (result) {
        case LineReader::Result::TooLong:
            return refuse("line " + std::to_string(reader.lineNumber() + 1) + " is longer than " +
                          std::to_string(MaxLineBytes) + " bytes");
        case LineReader::Result::Failed:
            return refuse(strerror(error));
        default:
            return ReadStatus::Read;
    }
}

void JournalText::take(const std::string &path, size_t number, const std::string &line, StateTable &states,
                       const Time &now, const TimeSpan &threshold) {
    // Two words, the stream ID from `idStart` to `idEnd` and the time from `timeStart` to `timeEnd`.
    const size_t idStart = skip(line, 0, true);
    if (idStart == line.size()) return;
    const size_t idEnd = skip(line, idStart, false), timeStart = skip(line, idEnd, true);
    const size_t timeEnd = skip(line, timeStart, false);
    const auto keep = [&] {
        LogWarning("%s:%zu: not a stream ID and a time, kept as it stands", path.c_str(), number);
        foreign.push_back(line);
    };
    Time time;
    if (timeStart == timeEnd || skip(line, timeEnd, true) != line.size() ||
        !time.fromString(line.substr(timeStart, timeEnd - timeStart), JournalTimeFormat)) {
        keep();
        return;
    }
    const std::string word = line.substr(idStart, idEnd - idStart);
    if (hasWildcard(word)) {
        LogWarning("%s: stream ID holds wildcard characters, journal entry skipped", word.c_str());
        foreign.push_back(line);
        return;
    }
    const std::string streamID = normalStreamID(word);
    // A line at the bound whose ID grows in its four-part form would not fit as a write gives it: it
    // stays as it stands. (No time that parses is written longer than the year 9999's 27 bytes.)
    if (streamID.size() + 28 > MaxLineBytes && streamID.size() + 1 + time.iso().size() > MaxLineBytes) {
        keep();
        return;
    }
    if (beyondThreshold(time, now, threshold)) {
        LogWarning("%s:%zu: %s: state %s lies beyond the end time offset threshold, not resumed",
                   path.c_str(), number, streamID.c_str(), time.iso().c_str());
        // The line stands for the stream until the stream moves on: it replaces what came before it.
        states.erase(streamID);
        held[streamID] = line;
        return;
    }
    if (time.seconds() < 0)
        LogWarning("%s:%zu: %s: state %s lies before 1970", path.c_str(), number, streamID.c_str(),
                   time.iso().c_str());
    states[streamID] = time;
    held.erase(streamID);
}

void JournalText::write(const StateTable &states, const DeliveryLedger::Rollback &rollback, FILE *out,
                        bool report) const {
    for (const std::string &line : foreign) putLine(line, out);
    auto nextHeld = held.begin();
    const auto putHeldBefore = [&](const std::string *streamID) {
        // Streams of held lines that come before the table's next one have no state at all.
        for (; nextHeld != held.end() && (!streamID || nextHeld->first < *streamID); ++nextHeld)
            putLine(nextHeld->second, out);
    };
    for (const auto &state : states) {
        putHeldBefore(&state.first);
        const bool isHeld = nextHeld != held.end() && nextHeld->first == state.first;
        if (rollback.unclaimed(state.second)) {
            if (isHeld) putLine(nextHeld->second, out);
        } else {
            const std::string line = state.first + " " + state.second.iso();
            if (fitsJournal(state.first, line, report)) putLine(line, out);
        }
        if (isHeld) ++nextHeld;
    }
    putHeldBefore(nullptr);
    fflush(out);
}

}  // namespace VARN
}  // namespace Orvik
