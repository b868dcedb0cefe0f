// The count per subject and condition, and the text of its lines.
#include "client/conditionlog.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace Orvik {
namespace VARN {

namespace {

// What the repeats' lines, the totals and the status call each condition.
const char *const Titles[ConditionCount] = {
    "end time offset threshold reached",
    "unsupported RAW VARN datatype",
    "unsupported packet type",
    "packet data not read",
    "raw response header not read",
    "invalid record size",
    "record header claims more samples than the record holds",
    "record header rejected",
    "unknown data request ID",
    "bytes of a packet skipped",
    "warnings while reading a record",
    "RAW packets skipped in dump mode",
    "unable to connect",
    "unable to finish handshake",
    "records passed on before, held back",
    "records ending more than a day before the stream's time",
    "records naming another stream",
};

const char *times(uint64_t count) { return count == 1 ? "time" : "times"; }

std::string formatList(const char *format, va_list args) {
    // The first vsnprintf only measures and uses up `args`, so the second pass needs a list of its
    // own.
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, format, args);
    // One byte more than the text, for the terminator that vsnprintf writes; the resize below
    // drops it again. "ab" gives a length of 2, a buffer of 3 and a line of 2. An empty text or a
    // formatting error ends as an empty line.
    std::string line(length > 0 ? size_t(length) + 1 : 1, '\0');
    if (length > 0) vsnprintf(&line[0], line.size(), format, again);
    line.resize(line.size() - 1);
    va_end(again);
    return line;
}

}  // namespace

std::string formatLine(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = formatList(format, args);
    va_end(args);
    return line;
}

ConditionLog::ConditionLog(Clock clock, SteadyClock steady) : clock(clock), steady(steady) {}

bool ConditionLog::say(Condition condition, const std::string &subject, LogCallback writer,
                       const char *format, ...) {
    va_list args;
    va_start(args, format);
    const bool first = sayList(condition, subject, writer, format, args);
    va_end(args);
    return first;
}

// The pair's entry in the table is what marks it as said. A repeat returns before `args` is read,
// so it costs a lookup and no formatting.
bool ConditionLog::sayList(Condition condition, const std::string &subject, LogCallback writer,
                           const char *format, va_list args) {
    Table &table = tables[int(condition)];
    const Table::iterator found = table.find(subject);
    if (found != table.end()) {
        // The writer of this call is not used: repeats go to the one that `start` kept in the
        // entry.
        repeat(condition, subject, found->second);
        return false;
    }
    start(table[subject], writer);
    // A first time is rare: its line may allocate.
    if (writer) (*writer)("%s", formatList(format, args).c_str());
    return true;
}

// The joined texts serve as the key that tells a change from a repeat. Texts without a writer are
// part of it too, so a change in one of them also counts as a change.
bool ConditionLog::sayChanged(Condition condition, const std::string &subject,
                              const std::vector<Line> &lines) {
    std::string joined;
    LogCallback writer = nullptr;
    for (const Line &line : lines) {
        joined += line.text + "\n";
        if (!writer) writer = line.writer;
    }
    Table &table = tables[int(condition)];
    const Table::iterator found = table.find(subject);
    if (found != table.end() && found->second.said == joined) {
        repeat(condition, subject, found->second);
        return false;
    }
    Entry &entry = table[subject];
    // Must come before `start`, which replaces the writer and the time that the repeats' line
    // still needs.
    if (entry.unsaid > 0) sayRepeats(condition, subject, entry, steady());
    start(entry, writer);
    entry.said = joined;
    for (const Line &line : lines)
        if (line.writer) (*line.writer)("%s", line.text.c_str());
    return true;
}

// The entry stays in the table, so its count and first time run on. Clearing `said` makes the next
// non-empty lines of `sayChanged` differ, even when they are the same as before.
void ConditionLog::end(Condition condition, const std::string &subject) {
    Table &table = tables[int(condition)];
    const Table::iterator found = table.find(subject);
    if (found == table.end()) return;
    if (found->second.unsaid > 0) sayRepeats(condition, subject, found->second, steady());
    found->second.said.clear();
}

void ConditionLog::repeat(Condition condition, const std::string &subject, Entry &entry) {
    ++entry.count;
    // `pending` counts pairs, not repeats, so it rises only when a pair gets its first unsaid
    // repeat.
    if (entry.unsaid++ == 0) ++pending;
    const double now = steady();
    // With a line said at second 1000, repeats at 1100 and 1599 are only counted; one at 1600
    // writes "3 more times".
    if (now - entry.saidSteady >= RepeatInterval) sayRepeats(condition, subject, entry, now);
}

void ConditionLog::start(Entry &entry, LogCallback writer) {
    entry.writer = writer;
    entry.saidAt = clock();
    // Set once per pair: a later start moves `saidAt` but leaves the time from which the totals
    // count.
    if (entry.count++ == 0) entry.first = entry.saidAt;
    entry.saidSteady = steady();
}

// Callers make sure that `unsaid` is above 0; otherwise the unsigned `pending` would wrap around.
// `Titles` is indexed by the condition's number, so its order must follow the enum.
void ConditionLog::sayRepeats(Condition condition, const std::string &subject, Entry &entry, double now) {
    if (entry.writer)
        entry.writer("%s: %s: %llu more %s since %s", subject.c_str(), Titles[int(condition)],
                     static_cast<unsigned long long>(entry.unsaid), times(entry.unsaid),
                     entry.saidAt.iso().c_str());
    // Reset even without a writer, so that a silent pair does not stay due.
    entry.unsaid = 0;
    --pending;
    entry.saidAt = clock();
    entry.saidSteady = now;
}

void ConditionLog::tick() {
    if (pending == 0) return;
    const double now = steady();
    if (now < nextDue) return;
    // Lowered below to the earliest due time among the pairs still waiting in this pass. At second
    // 1500, waiting pairs last said at 1000 and 1300 bring it from 2100 down to 1600.
    double next = now + RepeatInterval;
    for (int condition = 0; condition < ConditionCount; ++condition) {
        for (auto &pair : tables[condition]) {
            Entry &entry = pair.second;
            if (entry.unsaid == 0) continue;
            if (now - entry.saidSteady >= RepeatInterval)
                sayRepeats(Condition(condition), pair.first, entry, now);
            else if (entry.saidSteady + RepeatInterval < next)
                next = entry.saidSteady + RepeatInterval;
        }
    }
    nextDue = next;
}

void ConditionLog::sayTotals() {
    for (int condition = 0; condition < ConditionCount; ++condition) {
        for (auto &pair : tables[condition]) {
            Entry &entry = pair.second;
            // A pair that came once said all there is with its first line.
            if (entry.writer && entry.count > 1)
                entry.writer("%s: %s: %llu %s in all since %s", pair.first.c_str(), Titles[condition],
                             static_cast<unsigned long long>(entry.count), times(entry.count),
                             entry.first.iso().c_str());
            // The total includes the unsaid repeats, so they are dropped without a line of their
            // own, and the pair leaves `pending` once.
            if (entry.unsaid > 0) --pending;
            entry.unsaid = 0;
        }
    }
}

std::vector<std::string> ConditionLog::statusLines() const {
    std::vector<std::string> lines;
    // snprintf cuts a longer line off at 511 characters.
    char text[512];
    for (int condition = 0; condition < ConditionCount; ++condition) {
        for (const auto &pair : tables[condition]) {
            snprintf(text, sizeof(text), "status: %s %s: %" PRIu64 " %s since %s", pair.first.c_str(),
                     Titles[condition], pair.second.count, times(pair.second.count),
                     pair.second.first.iso().c_str());
            lines.push_back(text);
        }
    }
    return lines;
}

uint64_t ConditionLog::count(Condition condition, const std::string &subject) const {
    const Table &table = tables[int(condition)];
    // Looked up without inserting: an entry made here would turn the pair's first time into a
    // repeat.
    const Table::const_iterator found = table.find(subject);
    return found == table.end() ? 0 : found->second.count;
}

}  // namespace VARN
}  // namespace Orvik
