// The current session's table from the server's request IDs to stream descriptions, built from the
// text responses of request ID 0 and told to its owner through two callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/datetime.h"
#include "client/packet.h"

namespace Orvik {
namespace VARN {

/// The largest request ID that a packet header carries (16 bits, unsigned).
constexpr int MaxPacketRequestID = 65535;

/// One stream as the server announced it. A new item has empty texts, zero numbers, packetType NONE,
/// null times and a null userData.
struct SessionTableItem {
    /// NET.STA.LOC.CHA as the server sent it.
    std::string streamID;
    std::string net;
    std::string sta;
    /// May be empty.
    std::string loc;
    std::string cha;
    /// Numerator of the sampling frequency in Hz. It, the denominator, the sample type and its size
    /// are what each RAW record reads of its item: 16 bytes on a 16-byte boundary, in one cache line.
    alignas(16) int32_t samplingFrequency = 0;
    /// Denominator of the sampling frequency.
    int32_t samplingFrequencyDivider = 0;
    /// Sample type of RAW and FIXEDRAW packets.
    DataType dataType = UNKWN;
    /// Bytes per sample of dataType.
    int32_t dataSize = 0;
    /// samplingFrequency / samplingFrequencyDivider, set on registration (NaN for 0/0).
    double samplingRate = 0;
    PacketType packetType = NONE;
    /// Unit of measurement, up to 4 characters, the rest zero; not NUL-terminated when 4 long.
    char uom[4] = {0, 0, 0, 0};
    /// End time of the last record forwarded for the stream, from which a reconnect resumes.
    Time startTime;
    /// End time of the resumed request.
    Time endTime;
    /// Slot for the owner; the table never reads it.
    void *userData = nullptr;
    /// The request ID the table stores the item under; set on registration.
    int32_t requestID = 0;

    /// Fills net, sta, loc and cha from streamID (NET.STA.LOC.CHA or NET.STA.CHA); false for any
    /// other number of parts, leaving the codes as they were.
    bool splitStreamID();
};

class SessionTable {
public:
    typedef std::map<int32_t, SessionTableItem> Items;
    typedef std::function<void(SessionTableItem *)> ItemFunc;

    /// handleResponse results.
    enum Response { ResponseHandled = 0, ResponseInvalid = 1, ResponseEndOfData = 2 };

    SessionTable() = default;
    virtual ~SessionTable();

    /// Interprets one response line of `length` bytes (no NUL needed; a NUL counts as a blank).
    /// Returns 0 when handled or harmlessly ignored, 1 for an invalid response, 2 for "EOD".
    int handleResponse(const char *text, int length);
    /// Stores or updates `item` under `requestID` and calls the item-added callback with the stored
    /// item; an invalid stream ID stores nothing. `item` is completed (samplingRate, codes, requestID).
    void registerItem(int requestID, SessionTableItem &item);
    /// Removes the stream's items and index entry, calling the about-to-be-removed callback before
    /// each: every item under a request ID that named the stream, also one the server moved to a new
    /// ID without closing the old, oldest first.
    void removeStream(const std::string &streamID);
    /// Removes all items and index entries without calling either callback and closes the request list.
    void reset();

    /// The item under `requestID`, or null. Valid until that item is removed or the table is reset.
    /// Constant time for the IDs a packet header can carry (0 to 65535).
    SessionTableItem *findItem(int requestID);
    const SessionTableItem *findItem(int requestID) const;
    /// The latest request ID that named `streamID`, or 0 when the stream is not indexed.
    int32_t requestIDOf(const std::string &streamID) const;
    /// True between a "REQUESTS" line and its "END" line.
    bool isInRequestList() const { return inRequestList != 0; }
    /// Number of items.
    size_t size() const { return items.size(); }

    /// Iteration in ascending request ID.
    Items::iterator begin() { return items.begin(); }
    Items::iterator end() { return items.end(); }
    Items::const_iterator begin() const { return items.begin(); }
    Items::const_iterator end() const { return items.end(); }

    /// Called after an item has been stored or updated.
    void setItemAddedFunc(ItemFunc func) { itemAddedFunc = std::move(func); }
    /// Called just before an item is removed (never by reset()).
    void setItemAboutToBeRemovedFunc(ItemFunc func) { itemAboutToBeRemovedFunc = std::move(func); }

private:
    int handleRequestState(const char *text, int length);
    /// Erases the item and its entry in byID.
    void erase(Items::iterator stored);
    /// Takes `requestID` off the list of `streamID` in streamIndex, and the stream off the index when
    /// no ID is left.
    void unindex(const std::string &streamID, int32_t requestID);

    Items items;
    /// The items of the request IDs 0 to 65535, by ID, so that a data packet's item is found without
    /// a search; null for an ID without one. Grows to the largest such ID registered.
    std::vector<SessionTableItem *> byID;
    /// 1 between "REQUESTS" and "END", else 0.
    int32_t inRequestList = 0;
    /// Stream ID to the request IDs of its items, in order of registration; every item's streamID
    /// is a key whose list holds that item's ID.
    std::map<std::string, std::vector<int32_t>> streamIndex;
    ItemFunc itemAddedFunc;
    ItemFunc itemAboutToBeRemovedFunc;
};

/// Sets item.dataType and item.dataSize from a sample type name of exactly `length` bytes (any case).
/// An unknown name sets UNKWN, keeps dataSize and logs a warning.
void setDataType(const char *name, int length, SessionTableItem &item);

/// Next token of a counted text: skips separators (a NUL is one too), then returns the token start and
/// its byte count in `length`, leaving `cursor` on the separator that ended it; null when only
/// separators remain. `remaining` counts down the bytes consumed.
const char *tokenize(const char *&cursor, const char *separators, int &remaining, int &length);

}  // namespace VARN
}  // namespace Orvik
