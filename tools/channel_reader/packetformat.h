// channel_reader's views of one decoded packet: a line for people and a JSON object for scripts,
// with the channel's names and texts escaped so that any byte shows safely.
#pragma once

#include <string>

#include "seedlink/channeldecoder.h"
#include "tools/channel_reader/mseedheader.h"

namespace Orvik {
namespace VARN {

/// The fixed header of a MSEEDRecord packet's payload, when it has one.
struct RecordView {
    bool readable;
    MSEEDHeader header;
};

/// What a packet shows beyond its header: the record view of a MSEEDRecord packet.
RecordView viewRecord(const ChannelPacket &packet);

/// One line, without newline: type name, station, channel, time, correction, quality, data size, and the
/// sample count with the first samples, the record's stream and start, or the log text.
std::string textLine(const ChannelPacket &packet, const RecordView &record);
/// One JSON object, without newline, with every sample.
std::string jsonLine(const ChannelPacket &packet, const RecordView &record);

/// "YYYY-MM-DDTHH:MM:SS.uuuuuuZ"; `usec` in 0..999999.
std::string isoTime(int64_t seconds, int32_t usec);
/// Printable ASCII as it is, backslash and quote escaped, every other byte as \xNN.
std::string escapeText(const std::string &text);
/// A JSON string literal of the bytes; bytes outside ASCII are taken as Latin-1.
std::string jsonString(const std::string &text);

}  // namespace VARN
}  // namespace Orvik
