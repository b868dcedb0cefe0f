// The journal: the end time of the last record passed on per stream, read at start-up to resume the
// streams, noted after every forwarded record, written at checkpoints while running and written back
// whole at shut-down; it claims only records that the plugin channel's reader has taken.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/journal/channelgauge.h"
#include "app/journal/deliveryledger.h"
#include "app/journal/journallock.h"
#include "app/journal/journaltext.h"
#include "client/conditionlog.h"
#include "client/datetime.h"
#include "client/sessiontable.h"
#include "client/steadyclock.h"

namespace Orvik {
namespace VARN {

/// A stream's state as whoever notes the stream's records keeps it, so that a note finds the state
/// without a search and touches nothing else of the stream: the state itself, and where it lies in
/// the table, which takes it when the handle is settled. Empty until the first note through it, which
/// takes the table's state; the table never drops an entry, so a filled handle stays valid while the
/// table lives.
class StateHandle {
public:
    /// The state that notes through this handle moved last; null before the first.
    const Time *state() const { return entry ? &current : nullptr; }
    /// Puts the state into the table. Whoever keeps handles settles each before it goes, and all of
    /// them whenever the journal is about to write the table (Journal::setSettle); the table is behind
    /// in between, never ahead.
    void settle() const {
        if (entry) *entry = current;
    }
    /// Takes the table's state as the handle's, for a handle whose stream other handles note too.
    void reload() {
        if (entry) current = *entry;
    }

private:
    friend class Journal;
    Time current;
    Time *entry = nullptr;
};

class Journal {
public:
    /// The current time; Time::GMT outside tests.
    typedef Time (*Clock)();
    /// Seconds on a clock that no setting of the time of day moves; monotonicSeconds outside tests.
    typedef double (*SteadyClock)();

    /// Seconds before its stream's state past which a record's end moves the state no more: such a
    /// record (a clock that lost its GPS week, a datalogger's default date) is forwarded, but the
    /// journal and the point a reconnection resumes from stay where the stream was.
    static constexpr double FarBehind = 86400.0;

    /// Seconds from one checkpoint to the next at the least.
    static constexpr double CheckpointInterval = 60.0;

    /// Nothing is owned: the table, the path (empty: no journal file) and the threshold (how far
    /// ahead of the clock an end time may lie to be noted) are read at each use and must outlive
    /// the journal.
    /// End times are compared with `clock`; the checkpoints' interval runs on `steady`.
    Journal(StateTable &states, const std::string &path, const TimeSpan &threshold, Clock clock = Time::GMT,
            SteadyClock steady = monotonicSeconds);

    /// The start-up checks of the journal file, and its lock. False, reported, when the plugin must
    /// not start: the path is refused (a symbolic link that the protected-symlinks rule would not
    /// follow, or a file that is neither regular nor a character device) or another plugin holds the
    /// journal's lock. A journal that cannot be written (its folder is not writable, a folder is
    /// missing) is reported with the reason and does not stop the start: the states then go to
    /// standard output at shut-down. From here on, checkpoints are written.
    bool open();
    /// Reads the journal file into the table line by line, as JournalText::read says, against the
    /// clock and the threshold. Refused, reported, when a file is there that cannot be read whole: the
    /// plugin must not start, and the file must be left as it is. Never waits on a FIFO.
    JournalText::ReadStatus read();
    /// Calls `request(streamID, end time)` for every state, in table order, that `covered` accepts.
    void resume(const std::function<bool(const std::string &)> &covered,
                const std::function<void(const std::string &, const Time &)> &request) const;
    /// Notes `endTime` as the state of `streamID` (in its four-part form) unless it lies more than
    /// the threshold ahead of the clock or more than FarBehind before the state (then warns, once per
    /// stream and counted, and keeps the previous state). True when noted.
    /// A note may write a checkpoint: at most one a minute on the steady clock, and only the clocks are
    /// read otherwise.
    bool note(const std::string &streamID, const Time &endTime);
    /// The same for the stream of `item`, whose state `handle` keeps; the first note fills the handle,
    /// which from then on belongs to that stream (in its four-part form, normalStreamID). `shared`:
    /// other handles note the stream as well, so that the note reads the table's state and moves it
    /// along with the handle's, as a note by stream ID does.
    bool note(StateHandle &handle, const SessionTableItem &item, const Time &endTime, bool shared = false);
    /// Writes the table, with the lines read that it does not hold, to the journal file, replacing it whole,
    /// or to standard output when there is no journal file or it cannot be written. A channel reader that is
    /// still taking what waits in the channel is given up to half a second for it first; one that takes
    /// nothing for 100 ms (gone, or stopped reading) is not waited for.
    void write();

    /// The plugin channel whose reader the journal waits for: what is written claims no record that
    /// still waits unread in it. Not owned; null (the default) counts every record as delivered.
    void setChannel(const ChannelGauge *gauge);
    /// Where the warnings about end times beyond the threshold are counted; not owned. The journal's
    /// own until set.
    void setConditions(ConditionLog *log) { conditions = log; }
    /// Called before the table is written, at a checkpoint and by write: whoever keeps states in
    /// handles settles them there (a stream noted by stream ID is noted through no handle).
    void setSettle(std::function<void()> settleHandles) { settle = std::move(settleHandles); }

private:
    /// Says that a record of `streamID` ends at `endTime`, beyond the threshold, once per stream and
    /// counted; false.
    bool refuseFuture(const std::string &streamID, const Time &endTime) const;
    /// Says that `endTime` lies more than FarBehind before the stream's `state`, once per stream and
    /// counted; false.
    bool refuseFarBehind(const std::string &streamID, const Time &state, const Time &endTime) const;
    /// Makes `endTime` the state of `handle`, filled, unless it lies FarBehind before it: with the
    /// ledger told, in the table too when `shared`, and a checkpoint written when one is due.
    bool advance(StateHandle &handle, const std::string &streamID, const Time &endTime, bool shared);
    /// Writes the checkpoint at `now` on the steady clock; a failure is reported once, until a
    /// checkpoint succeeds again.
    void checkpoint(double now);
    /// The channel bytes that the reader has taken; every byte when there is no channel.
    uint64_t delivered();
    /// Waits while the channel's reader takes what waits in the channel, as write() says.
    void awaitReader() const;

    StateTable &states;
    const std::string &path;
    const TimeSpan &threshold;
    Clock clock;
    SteadyClock steady;
    const ChannelGauge *channel = nullptr;
    ConditionLog ownConditions;
    ConditionLog *conditions = &ownConditions;
    std::function<void()> settle;
    /// The file's lines that the table does not hold.
    JournalText text;
    DeliveryLedger ledger;
    JournalLock lock;
    /// When the next checkpoint is due, on the steady clock; never until open.
    double nextCheckpoint;
    /// The last checkpoint failed and was reported.
    bool checkpointFailed = false;
};

}  // namespace VARN
}  // namespace Orvik
