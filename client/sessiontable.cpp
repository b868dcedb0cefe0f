// Parsing the server's response lines into the session table.
#include "client/sessiontable.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "client/log.h"
#include "client/sampletypes.h"

namespace Orvik {
namespace VARN {

namespace {

// A counted piece of a response line; not NUL-terminated.
struct Span {
    const char *text = nullptr;
    int length = 0;

    // An absent value has null text, while a key with nothing after it, such as "SFREQ:", is
    // present with length 0.
    bool present() const { return text != nullptr; }
    std::string str() const { return present() ? std::string(text, length) : std::string(); }
    bool is(const char *word) const {
        // The lengths are compared first, so a longer word such as "RAWX" does not match "RAW",
        // and strncasecmp stays inside the counted text.
        return present() && size_t(length) == std::strlen(word) && strncasecmp(text, word, length) == 0;
    }
};

// Tabs and line ends are not blanks here, so they stay part of a word; trimmed() strips them.
bool isBlank(char c) { return c == ' ' || c == '\0'; }

// The next run of non-blank bytes at or after `from`; not present when only blanks remain.
Span nextWord(const char *from, const char *end) {
    while (from < end && isBlank(*from)) ++from;
    Span word;
    if (from == end) return word;
    word.text = from;
    while (from < end && !isBlank(*from)) ++from;
    word.length = int(from - word.text);
    return word;
}

Span trimmed(Span s) {
    // The cast matters: isspace is undefined for a negative char. A piece of blanks only ends up
    // present with length 0, and an absent one passes through unchanged.
    while (s.length > 0 && std::isspace(static_cast<unsigned char>(s.text[0]))) {
        ++s.text;
        --s.length;
    }
    while (s.length > 0 && std::isspace(static_cast<unsigned char>(s.text[s.length - 1]))) --s.length;
    return s;
}

// The value after `key` (any case) when the field starts with it.
bool keyValue(Span field, const char *key, Span &value) {
    int keyLength = int(std::strlen(key));
    // The length test keeps the comparison inside the field. The match is anchored at the field's
    // start, so "SID:X" does not match "ID:". On false, `value` keeps what it had.
    if (field.length < keyLength || strncasecmp(field.text, key, keyLength) != 0) return false;
    value.text = field.text + keyLength;
    value.length = field.length - keyLength;
    return true;
}

// An optional sign and decimal digits that fit 32 bits, ending at the end of the part or at a space.
bool parseNumber(Span part, int32_t &number) {
    part = trimmed(part);
    const char *p = part.text, *end = part.text + part.length;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end || !std::isdigit(static_cast<unsigned char>(*p))) return false;
    int64_t value = 0;
    for (; p < end && std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        value = value * 10 + (*p - '0');
        // The bound is one above INT32_MAX so that the magnitude of INT32_MIN gets through until
        // the sign is applied. Stopping here also keeps `value` far from overflowing 64 bits,
        // however many digits follow.
        if (value > int64_t(INT32_MAX) + 1) return false;
    }
    // "100 Hz" gives 100, while "100.5" and "100x" are refused.
    if (p < end && *p != ' ') return false;
    if (negative) value = -value;
    // With the sign applied, -2147483648 passes and +2147483648 fails. `number` is written only on
    // success, so a caller's default survives a failure.
    if (value > INT32_MAX || value < INT32_MIN) return false;
    number = int32_t(value);
    return true;
}

// The first two '/'-separated parts of a value; the second is not present when there is none.
void splitSlash(Span value, Span &first, Span &second) {
    const char *cursor = value.text;
    int remaining = value.length;
    // "100/1" gives "100" and "1"; "100/" gives only the first part. Leading slashes are skipped,
    // so "/5" gives "5" as the first part.
    first.text = tokenize(cursor, "/", remaining, first.length);
    second.text = first.present() ? tokenize(cursor, "/", remaining, second.length) : nullptr;
}

struct PacketTypeName {
    const char *name;
    PacketType type;
};

constexpr PacketTypeName PacketTypeNames[] = {
    {"RAW", RAW}, {"MSEED", MSEED}, {"META", META}, {"FIXEDRAW", FIXEDRAW}};

PacketType packetTypeOf(Span name) {
    for (const PacketTypeName &entry : PacketTypeNames)
        if (name.is(entry.name)) return entry.type;
    // An absent name ends here too, since is() is false for it.
    return OTHER;
}

// The fields of a request state line that the table reads; a key given twice keeps its last value.
struct RequestFields {
    // These point into the text given to the constructor and are valid only as long as it is.
    Span id, sid, sfreq, uom, fmt;

    RequestFields(const char *text, int length) {
        const struct {
            const char *key;
            Span *value;
        } keys[] = {{"ID:", &id}, {"SID:", &sid}, {"SFREQ:", &sfreq}, {"UOM:", &uom}, {"FMT:", &fmt}};
        const char *cursor = text;
        int remaining = length;
        Span field;
        // Empty fields between commas are skipped by tokenize, and fields with an unlisted key are
        // passed over without a message.
        while ((field.text = tokenize(cursor, ",", remaining, field.length)) != nullptr) {
            field = trimmed(field);
            for (const auto &key : keys)
                if (keyValue(field, key.key, *key.value)) break;
        }
    }
};

void readSamplingFrequency(Span value, const std::string &line, SessionTableItem &item) {
    Span first, second;
    splitSlash(value, first, second);
    // An empty value leaves the frequency at 0/0, which registerItem turns into a NaN rate.
    if (!first.present()) return;
    int32_t frequency = 0;
    if (!parseNumber(first, frequency)) {
        VARN_ERROR("request state 'samplingFrequency' is not a number: %s", line.c_str());
        return;
    }
    item.samplingFrequency = frequency;
    // A frequency without a divider is in whole hertz: "100" is stored as 100/1, "1/10" as 1/10.
    item.samplingFrequencyDivider = 1;
    if (second.present() && !parseNumber(second, item.samplingFrequencyDivider)) {
        VARN_ERROR("request state 'samplingFrequencyDivider' is not a number: %s", line.c_str());
        item.samplingFrequencyDivider = 1;
    }
}

void readUnit(Span value, const std::string &line, SessionTableItem &item) {
    // Exactly 4 characters still fit, as the field needs no terminator. Blanks between the key and
    // the unit count too.
    if (value.length > int(sizeof(item.uom))) {
        VARN_ERROR("request state 'unit of measurement' is invalid, too many characters: %s", line.c_str());
        return;
    }
    // Only `length` bytes are written; the rest is zero because handleRequestState passes a
    // freshly made item.
    std::memcpy(item.uom, value.text, value.length);
}

void readFormat(Span value, SessionTableItem &item) {
    Span format, sampleType;
    splitSlash(value, format, sampleType);
    item.packetType = packetTypeOf(trimmed(format));
    // Only the two raw formats have a sample type to read; for the others dataType stays UNKWN and
    // dataSize 0.
    if (item.packetType != RAW && item.packetType != FIXEDRAW) return;
    if (sampleType.present()) setDataType(sampleType.text, sampleType.length, item);
    VARN_DEBUG("%s: samplingFrequency=%d/%d", item.streamID.c_str(), item.samplingFrequency,
               item.samplingFrequencyDivider);
}

}  // namespace

bool SessionTableItem::splitStreamID() {
    const char *cursor = streamID.c_str();
    int remaining = int(std::strlen(cursor));
    std::string tokens[4];
    int count = 0;
    int length = 0;
    // tokenize skips empty parts, so "NET.STA..CHA" arrives as three tokens, just like
    // "NET.STA.CHA".
    while (const char *token = tokenize(cursor, ".", remaining, length)) {
        if (count == 4) return false;
        tokens[count++].assign(token, length);
    }
    if (count == 3) {
        // With three parts the third is the channel, not the location: it moves to the last slot
        // and the location becomes empty.
        tokens[3] = tokens[2];
        tokens[2].clear();
    } else if (count != 4) {
        return false;
    }
    // The members are assigned only once the number of parts is known to be right, so a failure
    // changes none of them.
    net = tokens[0];
    sta = tokens[1];
    loc = tokens[2];
    cha = tokens[3];
    return true;
}

const char *tokenize(const char *&cursor, const char *separators, int &remaining, int &length) {
    // Every separator of the callers is one character: a comparison per byte, not a search of the
    // separator list.
    const char only = separators[0] != '\0' && separators[1] == '\0' ? separators[0] : '\0';
    auto separator = [separators, only](char c) {
        // With more than one separator, or none, `only` is NUL and strchr searches the list
        // instead.
        return c == '\0' || (only ? c == only : std::strchr(separators, c) != nullptr);
    };
    length = 0;
    // A run of separators is skipped as one, so no token is ever empty. `remaining` is tested
    // before each read because the text may end without a NUL.
    while (remaining > 0 && separator(*cursor)) {
        ++cursor;
        --remaining;
    }
    if (remaining <= 0) return nullptr;
    const char *token = cursor;
    while (remaining > 0 && !separator(*cursor)) {
        ++cursor;
        --remaining;
        ++length;
    }
    return token;
}

void setDataType(const char *name, int length, SessionTableItem &item) {
    Span typeName{name, length};
    for (const SampleType &entry : SampleTypes) {
        if (typeName.is(entry.name)) {
            item.dataType = entry.type;
            item.dataSize = entry.size;
            return;
        }
    }
    item.dataType = UNKWN;
    VARN_WARNING("Unknown raw data type '%s', all packages will be ignored", typeName.str().c_str());
}

SessionTable::~SessionTable() {}

int SessionTable::handleResponse(const char *text, int length) {
    // A negative length is taken as an empty line.
    const char *end = text + (length > 0 ? length : 0);
    Span command = nextWord(text, end);
    if (!command.present()) {
        VARN_WARNING("server returned empty line, ignoring");
        return ResponseHandled;
    }
    const char *afterCommand = command.text + command.length;
    Span argument = nextWord(afterCommand, end);
    // Texts quoted in messages run from a word to the end of the line.
    auto fromWord = [end](Span word) { return std::string(word.text, end - word.text); };

    // The meaning of a line depends on the state. Outside a request list it is a command; inside
    // one, anything but END is read as a request state, so a STATUS or EOD line there fails for
    // want of an ID.
    if (!inRequestList) {
        if (command.is("STATUS")) {
            if (!argument.present()) {
                VARN_ERROR("received empty status from server");
                return ResponseInvalid;
            }
            if (argument.is("OK")) {
                VARN_DEBUG("server responds OK");
                return ResponseHandled;
            }
            VARN_ERROR("received unknown status from server: %s", fromWord(argument).c_str());
            return ResponseInvalid;
        }
        if (command.is("REQUESTS")) {
            if (argument.present())
                VARN_WARNING("received unknown REQUESTS parameter: %s", fromWord(argument).c_str());
            VARN_DEBUG("stream table update started");
            inRequestList = 1;
            return ResponseHandled;
        }
        if (command.is("EOD")) {
            VARN_DEBUG("server sent EOD");
            return ResponseEndOfData;
        }
        VARN_ERROR("received unknown response: %s", fromWord(command).c_str());
        return ResponseInvalid;
    }

    if (command.is("END")) {
        if (argument.present())
            VARN_WARNING("received unknown END parameter: %s", fromWord(argument).c_str());
        VARN_DEBUG("stream table update complete");
        inRequestList = 0;
        return ResponseHandled;
    }
    VARN_DEBUG("request response data: %s", command.str().c_str());
    // The whole line is passed on, not just its first word: the fields are separated by commas and
    // may contain blanks.
    return handleRequestState(text, int(end - text));
}

int SessionTable::handleRequestState(const char *text, int length) {
    const std::string line(text, length);
    RequestFields fields(text, length);

    std::string id = fields.id.str();
    // Six characters hold the longest ID of a packet header with a sign, "-65535". The limit also
    // keeps sscanf within the range of int.
    if (id.size() > 6) {
        VARN_ERROR("request state ID too high: %s", line.c_str());
        return ResponseInvalid;
    }
    int requestID = 0;
    // 0 is refused as an ID, which lets requestIDOf return 0 for an unknown stream.
    if (std::sscanf(id.c_str(), "%d", &requestID) != 1 || requestID == 0) {
        VARN_ERROR("invalid request ID: %s", id.c_str());
        return ResponseInvalid;
    }
    if (fields.sid.length == 0) {
        VARN_ERROR("missing SID in request response");
        return ResponseInvalid;
    }

    SessionTableItem item;
    item.streamID = fields.sid.str();
    // A negative ID closes the stream. The items are found by stream ID alone; the number after
    // the sign is not used.
    if (requestID < 0) {
        removeStream(item.streamID);
        VARN_DEBUG("stream %s has finished", item.streamID.c_str());
        return ResponseHandled;
    }

    VARN_DEBUG("new request ID %d for stream %s received", requestID, item.streamID.c_str());
    // The frequency is read before the format because readFormat logs it.
    if (fields.sfreq.present()) readSamplingFrequency(fields.sfreq, line, item);
    if (fields.uom.present()) readUnit(fields.uom, line, item);
    if (fields.fmt.present()) readFormat(fields.fmt, item);
    registerItem(requestID, item);
    return ResponseHandled;
}

void SessionTable::registerItem(int requestID, SessionTableItem &item) {
    item.samplingRate = double(item.samplingFrequency) / double(item.samplingFrequencyDivider);
    item.requestID = requestID;

    // Three cases follow: a new ID, a repeated announcement of the same stream, and an ID that now
    // names another stream.
    Items::iterator stored = items.find(requestID);
    if (stored == items.end()) {
        if (!item.splitStreamID()) {
            VARN_WARNING("invalid streamID received: %s", item.streamID.c_str());
            return;
        }
        // Map nodes do not move when others are added or removed, so the pointers kept in byID and
        // given to the callbacks stay valid until this item is erased.
        stored = items.emplace(requestID, item).first;
        if (requestID >= 0 && requestID <= MaxPacketRequestID) {
            // ID 7 needs 8 entries; the gaps are filled with null. IDs outside the packet range
            // stay in the map only, where findItem searches for them.
            if (byID.size() <= size_t(requestID)) byID.resize(size_t(requestID) + 1, nullptr);
            byID[size_t(requestID)] = &stored->second;
        }
        streamIndex[item.streamID].push_back(requestID);
        // The callback comes last, so that an owner looking up the stream or its ID from within it
        // finds both.
        if (itemAddedFunc) itemAddedFunc(&stored->second);
        return;
    }

    if (stored->second.streamID == item.streamID) {
        // The codes are split here too: the copy below would otherwise blank them.
        item.splitStreamID();
        // The whole item is replaced, including startTime, endTime and userData, which are null in
        // an item from handleRequestState. An owner that needs them has to set them again in the
        // callback. ID and stream are unchanged, so both indexes still hold.
        stored->second = item;
        if (itemAddedFunc) itemAddedFunc(&stored->second);
        return;
    }

    VARN_WARNING("inconsistent state: streamID '%s' for id %d, but streamID '%s' has not been closed before",
                 item.streamID.c_str(), requestID, stored->second.streamID.c_str());
    // This must precede the overwriting or erasing of the stored item, which holds the old
    // stream's name.
    unindex(stored->second.streamID, requestID);
    if (!item.splitStreamID()) {
        VARN_WARNING("invalid streamID received: %s", item.streamID.c_str());
        // The callback still sees the old stream's item, as nothing has been copied over it yet.
        if (itemAboutToBeRemovedFunc) itemAboutToBeRemovedFunc(&stored->second);
        erase(stored);
        return;
    }
    streamIndex[item.streamID].push_back(requestID);
    // The item keeps its place in the map, so byID needs no change. The owner learns of the new
    // stream through the item-added callback alone.
    stored->second = item;
    if (itemAddedFunc) itemAddedFunc(&stored->second);
}

void SessionTable::removeStream(const std::string &streamID) {
    const auto indexed = streamIndex.find(streamID);
    if (indexed == streamIndex.end()) {
        VARN_WARNING("internal: tried to remove unknown stream '%s'", streamID.c_str());
        return;
    }
    // A stream that the server moved to a new request ID without closing the old one ends under
    // every ID that named it: an old one left in place would pass on the stream's records after it
    // has ended.
    const std::vector<int32_t> ids = std::move(indexed->second);
    streamIndex.erase(indexed);
    for (const int32_t id : ids) {
        const Items::iterator stored = items.find(id);
        // An ID may have lost its item since the list was taken, for instance through a callback.
        if (stored == items.end()) continue;
        if (itemAboutToBeRemovedFunc) itemAboutToBeRemovedFunc(&stored->second);
        erase(stored);
    }
}

void SessionTable::unindex(const std::string &streamID, int32_t requestID) {
    const auto indexed = streamIndex.find(streamID);
    if (indexed == streamIndex.end()) return;
    std::vector<int32_t> &ids = indexed->second;
    ids.erase(std::remove(ids.begin(), ids.end(), requestID), ids.end());
    // No empty list may stay in the index: requestIDOf takes the last element without a check.
    if (ids.empty()) streamIndex.erase(indexed);
}

void SessionTable::erase(Items::iterator stored) {
    // The pointer is cleared while the iterator can still be read; left in place, it would dangle
    // and findItem would return it. The size test also leaves out IDs above the packet range.
    if (stored->first >= 0 && size_t(stored->first) < byID.size()) byID[size_t(stored->first)] = nullptr;
    items.erase(stored);
}

void SessionTable::reset() {
    items.clear();
    byID.clear();
    streamIndex.clear();
    inRequestList = 0;
}

SessionTableItem *SessionTable::findItem(int requestID) {
    // Within the packet range byID alone answers: an ID beyond its end has not been registered
    // since the last reset.
    if (requestID >= 0 && requestID <= MaxPacketRequestID)
        return size_t(requestID) < byID.size() ? byID[size_t(requestID)] : nullptr;
    Items::iterator found = items.find(requestID);
    return found == items.end() ? nullptr : &found->second;
}

const SessionTableItem *SessionTable::findItem(int requestID) const {
    // Dropping const is sound here because the other overload changes nothing in the table.
    return const_cast<SessionTable *>(this)->findItem(requestID);
}

int32_t SessionTable::requestIDOf(const std::string &streamID) const {
    const auto found = streamIndex.find(streamID);
    // IDs are appended as they are registered, so the last one is the newest: a stream announced
    // under 3 and then 9 gives 9.
    return found == streamIndex.end() ? 0 : found->second.back();
}

}  // namespace VARN
}  // namespace Orvik
