// The journal file read at start-up, checked and locked, written at checkpoints and at shut-down, and
// the states noted in between, with the delivery ledger told of every record.
#include "app/journal/journal.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "app/journal/replacementfile.h"
#include "app/journal/targetpath.h"
#include "client/log.h"
#include "client/logwriters.h"
#include "client/sleep.h"
#include "client/streamid.h"

namespace Orvik {
namespace VARN {

namespace {

// Until the journal is opened no checkpoint is due.
constexpr double Never = std::numeric_limits<double>::infinity();

const TimeSpan FarBehindSpan(Journal::FarBehind);

}  // namespace

Journal::Journal(StateTable &states, const std::string &path, const TimeSpan &threshold, Clock clock,
                 SteadyClock steady)
    : states(states), path(path), threshold(threshold), clock(clock), steady(steady), nextCheckpoint(Never) {}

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
    // Said whatever else fails: without the lock a second plugin may run on the same journal.
    if (locked == JournalLock::Result::Failed)
        LogError("Unable to lock journal %s: %s", path.c_str(), lock.reason().c_str());
    // The same steps as a write, up to the temporary file, which is removed again.
    ReplacementFile probe;
    // Said here once; the checkpoints do not say it again until one of them has succeeded.
    checkpointFailed = !probe.open(path);
    if (checkpointFailed)
        LogError("Unable to save state to %s: %s; the states go to stdout at shutdown", path.c_str(),
                 probe.error().c_str());
    nextCheckpoint = steady() + CheckpointInterval;
    return true;
}

JournalText::ReadStatus Journal::read() {
    VARN_DEBUG("Reading states from file %s", path.c_str());
    return text.read(path, states, clock(), threshold);
}

void Journal::resume(const std::function<bool(const std::string &)> &covered,
                     const std::function<void(const std::string &, const Time &)> &request) const {
    for (const auto &state : states)
        if (covered(state.first)) request(state.first, state.second);
}

bool Journal::refuseFuture(const std::string &streamID, const Time &endTime) const {
    conditions->say(Condition::FutureEndTime, streamID, LogWarning,
                    "%s: end time offset threshold reached: %s", streamID.c_str(), endTime.iso().c_str());
    return false;
}

bool Journal::refuseFarBehind(const std::string &streamID, const Time &state, const Time &endTime) const {
    conditions->say(Condition::FarBehindRecord, streamID, LogWarning,
                    "%s: record ends at %s, more than a day before the stream's time %s; forwarded, the "
                    "stream's time not moved",
                    streamID.c_str(), endTime.iso().c_str(), state.iso().c_str());
    return false;
}

bool Journal::note(const std::string &streamID, const Time &endTime) {
    if (beyondThreshold(endTime, clock(), threshold)) return refuseFuture(streamID, endTime);
    StateHandle handle;
    handle.entry = &states[normalStreamID(streamID)];
    handle.current = *handle.entry;
    return advance(handle, streamID, endTime, true);
}

bool Journal::note(StateHandle &handle, const SessionTableItem &item, const Time &endTime, bool shared) {
    if (beyondThreshold(endTime, clock(), threshold)) return refuseFuture(item.streamID, endTime);
    // A fresh handle takes the table's state; so does each note of a stream that others note too.
    const bool fresh = !handle.entry;
    if (fresh) handle.entry = &states[normalStreamID(item)];
    if (fresh || shared) handle.reload();
    return advance(handle, item.streamID, endTime, shared);
}

bool Journal::advance(StateHandle &handle, const std::string &streamID, const Time &endTime, bool shared) {
    const Time &state = handle.current;
    // A record that ends at or after the state, as nearly every one does, needs no sum.
    if (endTime < state && state.valid() && endTime + FarBehindSpan < state)
        return refuseFarBehind(streamID, state, endTime);
    if (channel) ledger.note(channel->written(), *handle.entry, state);
    handle.current = endTime;
    if (shared) *handle.entry = endTime;
    // The steady clock: a time of day set back would hold the checkpoints off for as long.
    const double now = steady();
    if (now >= nextCheckpoint) checkpoint(now);
    return true;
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

void Journal::checkpoint(double now) {
    nextCheckpoint = now + CheckpointInterval;
    if (settle) settle();
    ReplacementFile file;
    bool saved = file.open(path);
    if (saved) {
        const DeliveryLedger::Rollback rollback(ledger, delivered());
        text.write(states, rollback, file.stream(), false);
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
    if (settle) settle();
    const DeliveryLedger::Rollback rollback(ledger, delivered());
    if (path.empty()) {
        VARN_DEBUG("Flushing states");
        text.write(states, rollback, stdout, true);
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
        text.write(states, rollback, file.stream(), true);
        if (file.commit()) return;
        reportFallback();
    }
    text.write(states, rollback, stdout, true);
}

}  // namespace VARN
}  // namespace Orvik
