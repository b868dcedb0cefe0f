// The journal file read at start-up, checked and locked, written at checkpoints and at shut-down, and
// the states noted in between, with the delivery ledger told of every record.
#include "app/journal/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "app/journal/replacementfile.h"
#include "app/journal/targetpath.h"
#include "client/log.h"
#include "client/logwriters.h"
#include "client/sleep.h"
#include "client/streamid.h"

namespace Orvik {
namespace VARN {

namespace {

const char *const JournalTimeFormat = "%FT%T.%fZ";

// No journal of ours is this large (a million streams take some 50 MB); a file that is, is not read
// into memory.
constexpr size_t MaxJournalBytes = size_t(256) << 20;

// Until the journal is opened no checkpoint is due.
const Time Never(LONG_MAX, 0);

bool isSpace(char c) { return std::isspace((unsigned char)c); }

/// The whole journal file in `text`. False when it cannot be opened, is no regular file, or is larger
/// than any journal; a character device gives no text (/dev/null; /dev/zero is never read).
bool readJournalText(const std::string &path, std::string &text) {
    TargetPath target;
    if (target.resolve(path) != TargetPath::Result::Resolved) return false;
    if (target.kind() == FileKind::CharacterDevice) return true;
    if (target.kind() != FileKind::Regular) return false;
    // O_NONBLOCK: a FIFO put in the file's place since the check opens without waiting for a writer.
    const int fd = target.openFile(O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat status;
    bool whole = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    char buffer[65536];
    while (whole) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        whole = n > 0 && text.size() + size_t(n) <= MaxJournalBytes;
        if (whole) text.append(buffer, size_t(n));
    }
    close(fd);
    return whole;
}

/// The next white-space separated token of `text` from `at` on; empty at the end.
std::string nextToken(const std::string &text, size_t &at) {
    while (at < text.size() && isSpace(text[at])) ++at;
    const size_t start = at;
    while (at < text.size() && !isSpace(text[at])) ++at;
    return text.substr(start, at - start);
}

/// Whether the journal can hold `streamID`. It is read back as white-space separated tokens, so a
/// stream ID with white space in it would take the place of its time and put every later pair out of
/// step; one with a wildcard would come back as a request that widens what is asked for. `report`
/// warns about one that cannot.
bool fitsJournal(const std::string &streamID, bool report) {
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
    return true;
}

/// Writes the table but for the streams that `rollback` left with nothing delivered.
void writeStates(const StateTable &states, const DeliveryLedger::Rollback &rollback, FILE *out,
                 bool flushEachLine, bool report) {
    for (const auto &state : states) {
        if (rollback.unclaimed(state.second) || !fitsJournal(state.first, report)) continue;
        // The stream ID byte for byte: a token read from a damaged journal may hold a NUL, and a
        // shortened ID written back would be read as another stream's state.
        fwrite(state.first.data(), 1, state.first.size(), out);
        fprintf(out, " %s\n", state.second.iso().c_str());
        if (flushEachLine) fflush(out);
    }
    fflush(out);
}

}  // namespace

Time &StateIndex::entry(int id, const SessionTableItem &item) {
    if (id < 0 || id > MaxPacketRequestID) return states[normalStreamID(item)];
    if (byID.size() <= size_t(id)) byID.resize(size_t(id) + 1, nullptr);
    StateTable::value_type *&remembered = byID[size_t(id)];
    // The remembered key is always some item's four-part ID: when it equals this item's own text, it
    // is this item's four-part ID too, and the piece by piece comparison is not needed.
    if (!remembered || (remembered->first != item.streamID && !isNormalStreamID(remembered->first, item)))
        remembered = &*states.try_emplace(normalStreamID(item)).first;
    return remembered->second;
}

Journal::Journal(StateTable &states, const std::string &path, const TimeSpan &threshold, Clock clock)
    : states(states), path(path), threshold(threshold), clock(clock), index(states), nextCheckpoint(Never) {}

void Journal::setChannel(const ChannelGauge *gauge) {
    channel = gauge;
    if (channel) ledger.setCapacity(channel->capacity());
}

bool Journal::open() {
    TargetPath target;
    const TargetPath::Result result = target.resolve(path);
    if (result == TargetPath::Result::Refused ||
        (result == TargetPath::Result::Resolved && target.kind() == FileKind::Other)) {
        LogError("Journal %s refused: %s", path.c_str(), target.reason().c_str());
        return false;
    }
    // A device is written through by whoever opens it and has no folder of its own to lock in.
    JournalLock::Result locked = JournalLock::Result::Held;
    if (result == TargetPath::Result::Resolved && target.kind() != FileKind::CharacterDevice)
        locked = lock.acquire(target.folder(), target.name());
    if (locked == JournalLock::Result::Busy) {
        LogError("Journal %s is in use by another plugin (%s)", path.c_str(), lock.reason().c_str());
        return false;
    }
    // The same steps as a write, up to the temporary file, which is removed again. A folder that
    // cannot take it cannot take the lock file either: one message says why.
    ReplacementFile probe;
    // Said here once; the checkpoints do not say it again until one of them has succeeded.
    checkpointFailed = !probe.open(path);
    if (checkpointFailed)
        LogError("Unable to save state to %s: %s; the states go to stdout at shutdown", path.c_str(),
                 probe.error().c_str());
    else if (locked == JournalLock::Result::Failed)
        LogError("Unable to lock journal %s: %s", path.c_str(), lock.reason().c_str());
    nextCheckpoint = clock() + TimeSpan(CheckpointInterval);
    return true;
}

bool Journal::read() {
    VARN_DEBUG("Reading states from file %s", path.c_str());
    std::string text;
    if (!readJournalText(path, text)) {
        LogError("Unable to load last state from file %s", path.c_str());
        return false;
    }
    // Line ends do not matter: the file is a sequence of (stream ID, end time) token pairs.
    for (size_t at = 0; at < text.size();) {
        const std::string streamID = nextToken(text, at);
        const std::string timeText = nextToken(text, at);
        Time time;
        if (streamID.empty() || !time.fromString(timeText, JournalTimeFormat)) continue;
        if (hasWildcard(streamID)) {
            LogWarning("%s: stream ID holds wildcard characters, journal entry skipped", streamID.c_str());
            continue;
        }
        states[normalStreamID(streamID)] = time;
    }
    return true;
}

void Journal::resume(const std::function<bool(const std::string &)> &covered,
                     const std::function<void(const std::string &, const Time &)> &request) const {
    for (const auto &state : states)
        if (covered(state.first)) request(state.first, state.second);
}

bool Journal::withinThreshold(const std::string &streamID, const Time &endTime, const Time &now) const {
    if (endTime > now && endTime - now > threshold) {
        conditions->say(Condition::FutureEndTime, streamID, LogWarning,
                        "%s: end time offset threshold reached: %s", streamID.c_str(), endTime.iso().c_str());
        return false;
    }
    return true;
}

bool Journal::note(const std::string &streamID, const Time &endTime) {
    const Time now = clock();
    if (!withinThreshold(streamID, endTime, now)) return false;
    advance(states[normalStreamID(streamID)], endTime, now);
    return true;
}

bool Journal::note(int id, const SessionTableItem &item, const Time &endTime) {
    const Time now = clock();
    if (!withinThreshold(item.streamID, endTime, now)) return false;
    advance(index.entry(id, item), endTime, now);
    return true;
}

void Journal::advance(Time &state, const Time &endTime, const Time &now) {
    if (channel) ledger.note(channel->written(), state, state);
    state = endTime;
    if (now >= nextCheckpoint) checkpoint(now);
}

uint64_t Journal::delivered() {
    if (!channel) return UINT64_MAX;
    ledger.setCapacity(channel->capacity());
    const uint64_t written = channel->written();
    return written - std::min(channel->unread(), written);
}

void Journal::awaitReader() const {
    if (!channel) return;
    constexpr long Step = 10000, MostWaited = 500000, MostIdle = 100000;  // microseconds
    uint64_t unread = channel->unread();
    for (long waited = 0, idle = 0; unread > 0 && waited < MostWaited && idle < MostIdle; waited += Step) {
        sleepMicroseconds(Step);
        const uint64_t left = channel->unread();
        idle = left < unread ? 0 : idle + Step;
        unread = left;
    }
}

void Journal::checkpoint(const Time &now) {
    nextCheckpoint = now + TimeSpan(CheckpointInterval);
    ReplacementFile file;
    bool saved = file.open(path);
    if (saved) {
        const DeliveryLedger::Rollback rollback(ledger, delivered());
        writeStates(states, rollback, file.stream(), false, false);
    }
    saved = saved && file.commit();
    if (saved) {
        checkpointFailed = false;
    } else if (!checkpointFailed) {
        // Once, not every minute: the shut-down still writes the states, to stdout if it must.
        LogError("Checkpoint: unable to save state to %s: %s", path.c_str(), file.error().c_str());
        checkpointFailed = true;
    }
}

void Journal::write() {
    // Only records that the channel's reader took count, also on the way to standard output.
    awaitReader();
    const DeliveryLedger::Rollback rollback(ledger, delivered());
    if (path.empty()) {
        VARN_DEBUG("Flushing states");
        writeStates(states, rollback, stdout, true, true);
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
        writeStates(states, rollback, file.stream(), false, true);
        if (file.commit()) return;
        reportFallback();
    }
    writeStates(states, rollback, stdout, true, true);
}

}  // namespace VARN
}  // namespace Orvik
