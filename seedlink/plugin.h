// The SeedLink plugin channel: C-callable writers of the binary packets that the SeedLink server reads
// from descriptor 63, each a fixed 60-byte header in host byte order followed by an optional payload.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Orvik {
namespace VARN {

/// The descriptor the SeedLink server opens for its plugins before starting them.
constexpr int PluginChannelFd = 63;
/// Bytes of a station or channel name field; a name this long or longer has no terminating zero.
constexpr int PluginNameSize = 10;
/// Most samples one raw packet carries; longer sample runs are split.
constexpr int PluginMaxSamples = 1000;
/// The only miniSEED record length the channel carries.
constexpr int PluginRecordSize = 512;
/// Longest log text, without its closing carriage return and line feed.
constexpr int PluginMaxLogText = 445;

/// Values of the header's packet type field.
enum PluginPacketType : int32_t {
    RawWithTime = 8,
    RawContinued = 9,
    RawNoData = 10,
    Flush = 11,
    LogText = 12,
    MSEEDRecord = 13,
};

/// A UTC time as the channel carries it; every field is a 32-bit signed integer.
struct PluginTime {
    int32_t year;  ///< full year, e.g. 2024
    int32_t yday;  ///< day of the year, 1 January is 1
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t usec;  ///< microseconds
};

/// The 60-byte packet header exactly as it goes on the channel; fields a type does not use are zero.
struct PluginHeader {
    int32_t packetType;            ///< a PluginPacketType
    char station[PluginNameSize];  ///< zero-filled behind a shorter name
    char channel[PluginNameSize];  ///< same rule
    PluginTime time;
    int32_t timeCorrection;  ///< microseconds
    int32_t timingQuality;   ///< -1 when unknown; the sequence number for send_mseed2
    int32_t dataSize;        ///< samples (raw), 512 (miniSEED) or text bytes (log)
};

constexpr int PluginHeaderSize = 60;
static_assert(sizeof(PluginHeader) == PluginHeaderSize, "the header has no gaps");
static_assert(offsetof(PluginHeader, station) == 4 && offsetof(PluginHeader, channel) == 14 &&
                  offsetof(PluginHeader, time) == 24 && offsetof(PluginHeader, timeCorrection) == 48 &&
                  offsetof(PluginHeader, timingQuality) == 52 && offsetof(PluginHeader, dataSize) == 56,
              "the header layout is fixed by the SeedLink server");

/// A raw packet laid out as it goes on the channel: the header, then room for the most samples one
/// packet carries. A caller that decodes samples straight into `samples` spares their copy.
struct PluginRawPacket {
    PluginHeader header;
    int32_t samples[PluginMaxSamples];
};

// Every function writes whole packets to descriptor 63 and keeps no state but the date of the last
// day that a time was broken down for and the wake-up of set_plugin_wakeup. A negative result is that
// of the failed write (errno tells why) and means the channel is broken: bytes of a packet already
// written stay written. While stop_plugin_channel's descriptor is on 63, every failed call gives -1
// with errno ECANCELED instead: the packet did not go out whole, and the channel is not broken but
// stopped on purpose. A write that the channel cannot take now (its description does not block)
// waits in poll until it can, and goes on with the same bytes.
// Station and channel are zero-terminated texts.
extern "C" {

/// Writes `count` samples in packets of at most 1000; the first is RawWithTime when `time` is given,
/// the rest RawContinued. A count without samples writes one RawNoData header. Returns count * 4 when
/// samples were written, 0 for a header-only packet or nothing to write, -1 (errno EINVAL) without
/// writing for a negative count or one whose byte size exceeds an int.
int send_raw3(const char *station, const char *channel, const PluginTime *time, int timeCorrection,
              int timingQuality, const int32_t *samples, int count);

/// The UTC calendar time `seconds` after 1970-01-01 00:00:00, with `usec` as its microseconds, in
/// `time`: what gmtime_r gives, asked once per day of data (the last day's date is kept). 1 when done;
/// 0, leaving `time` untouched, for a time that gmtime_r cannot break down (a year beyond an int).
int plugin_time(int64_t seconds, int32_t usec, PluginTime *time);

/// As send_raw3 for `count` samples (at most PluginMaxSamples; more are refused with -1 and errno
/// EINVAL, without writing) with PluginHeaderSize writable bytes in front of them: with samples, the
/// header that this puts there (RawWithTime with a time, RawContinued without) and the samples behind
/// it leave in one write, without a copy; no samples go to send_raw3. Those bytes are overwritten.
int send_raw3_in_place(const char *station, const char *channel, const PluginTime *time, int timeCorrection,
                       int timingQuality, int32_t *samples, int count);

/// send_raw3_in_place with the first `count` samples of `packet`, whose header field is the room.
int send_raw3_packet(const char *station, const char *channel, const PluginTime *time, int timeCorrection,
                     int timingQuality, PluginRawPacket *packet, int count);

/// As send_raw3, with the start time in seconds since 1970-01-01 00:00:00 UTC, taken to the nearest
/// microsecond. Returns -1 (errno EINVAL) without writing when the time has no UTC calendar date.
int send_raw_depoch(const char *station, const char *channel, int timeCorrection, int timingQuality,
                    const int32_t *samples, int count, double startTime);

/// As send_raw_depoch for samples with room in front of them, as send_raw3_in_place takes them.
int send_raw_depoch_in_place(const char *station, const char *channel, int timeCorrection, int timingQuality,
                             int32_t *samples, int count, double startTime);

/// Writes one MSEEDRecord packet (station only) with the 512 record bytes and returns 512. A size
/// other than 512 or a null record is refused without writing, with result 0.
int send_mseed(const char *station, const void *record, int size);

/// As send_mseed, for a record with PluginHeaderSize writable bytes in front of it: the header is put
/// there and leaves with the record in one write, without a copy. Those bytes are overwritten.
int send_mseed_in_place(const char *station, char *record, int size);

/// As send_mseed, with the channel and the sequence number (in the timing quality field) filled in.
int send_mseed2(const char *station, const char *channel, int sequence, const void *record, int size);

/// Writes one Flush header; returns 0.
int send_flush3(const char *station, const char *channel);

/// Formats like printf, keeps at most 445 bytes, replaces any trailing carriage returns and line feeds
/// with one CR LF and writes one LogText packet; returns the payload bytes. A null time is refused
/// without writing, with result 0.
int send_log3(const char *station, const PluginTime *time, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/// Checks, without writing, that descriptor 63 can take packets. 0 when it is open for writing;
/// otherwise -1 with errno as a write would set it: EBADF when it is not open or open for reading
/// only, EPIPE when it is a pipe or socket whose reading end is gone.
int check_plugin_channel(void);

/// The bytes written to descriptor 63 by the functions above since the process started, the parts of
/// packets that did not go out whole included: where the channel's reader stands is told against it.
uint64_t plugin_bytes_written(void);

/// Lets a write that waits for room on descriptor 63 wake up for `fd` as well: each time `fd` is
/// readable meanwhile, `onWake(context)` is called, which must take what made `fd` readable and must
/// not write to the channel, and the write then waits on. So that a write waits in poll rather than
/// in the system call, descriptor 63 is put on an open file description of its own, opened on the same
/// pipe without blocking (O_NONBLOCK): the one that the process inherited, which others may share,
/// keeps its flags. Each packet still leaves in one write; one of at most PIPE_BUF bytes, which every
/// packet of these functions is, goes whole or not at all. A negative `fd` or a null `onWake` lets
/// writes wait for room only. Returns 0 when descriptor 63 is a pipe that now waits in poll; -1 with
/// errno when it stays as it was and its writes wait in the system call: ENOTSUP when it is no pipe,
/// else why the pipe could not be opened anew. The wake-up is kept either way, for a descriptor put
/// on 63 later that does not block.
int set_plugin_wakeup(int fd, void (*onWake)(void *context), void *context);

/// Stops the channel, so that a process asked to end is never held by a full channel. Descriptor 63
/// is replaced by one that refuses every write (the read end of a fresh pipe): a write waiting on a
/// full channel, in the system call, which SA_RESTART restarts after the signal handler that called
/// this returns, or in poll, which the signal ends, fails at once, and so does every later call, each
/// with -1 and errno ECANCELED, until another descriptor is put on 63. A packet already written whole
/// stays in the channel. When no pipe can be made, 63 is closed and calls fail as on a closed channel.
/// Safe to call from a signal handler and more than once; changes errno.
void stop_plugin_channel(void);

}  // extern "C"

}  // namespace VARN
}  // namespace Orvik
