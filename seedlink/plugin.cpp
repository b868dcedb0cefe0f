// The plugin channel writers. Each packet leaves in one write of header and payload, so the usual
// packet costs one system call; nothing on this path allocates. Stopping costs the usual packet
// nothing: the descriptor itself refuses writes once stopped, and only a failed write looks at the
// stop. A write that finds the channel full waits in poll instead of in the write, so that a wake-up
// can be answered while SeedLink does not read.
#include "seedlink/plugin.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Orvik {
namespace VARN {

namespace {

/// The largest packet: a header with 1000 samples behind it; records and log texts are smaller.
constexpr size_t MaxPacketSize = sizeof(PluginHeader) + PluginMaxSamples * sizeof(int32_t);
static_assert(MaxPacketSize <= PIPE_BUF, "a packet goes into a pipe that does not block whole or not at all");

/// The pipe that stop_plugin_channel put on descriptor 63, by device and inode (0: none); written in
/// a signal handler. A descriptor put on 63 after it (a test's next channel) is not stopped.
volatile dev_t stoppedDevice = 0;
volatile ino_t stoppedInode = 0;

/// Bytes that the writers below put on descriptor 63, whole packets and parts alike.
uint64_t bytesWritten = 0;

/// What a write waiting for room also waits for; see set_plugin_wakeup. No descriptor: none.
struct Wakeup {
    int fd = -1;
    void (*onWake)(void *context) = nullptr;
    void *context = nullptr;
} wakeup;

/// True while descriptor 63 is the one that stop_plugin_channel put there. Changes errno.
bool isStopped() {
    struct stat status;
    return stoppedInode != 0 && fstat(PluginChannelFd, &status) == 0 && status.st_ino == stoppedInode &&
           status.st_dev == stoppedDevice;
}

/// Waits until descriptor 63 takes bytes again, or has an error for the next write to find, and
/// calls the wake-up each time its descriptor is readable meanwhile. A signal ends the wait: poll is
/// never restarted, whatever SA_RESTART says, and the write after it finds a channel that the
/// signal's handler stopped. False, with poll's errno, only when poll itself fails.
bool waitForRoom() {
    pollfd waits[2] = {{PluginChannelFd, POLLOUT, 0}, {wakeup.onWake ? wakeup.fd : -1, POLLIN, 0}};
    for (;;) {
        const int ready = poll(waits, 2, -1);
        if (ready < 0) return errno == EINTR;
        if (waits[0].revents != 0) return true;
        if ((waits[1].revents & POLLIN) == 0) {  // the wake-up descriptor closed under the wait
            waits[1].fd = -1;
            continue;
        }
        wakeup.onWake(wakeup.context);
    }
}

/// Writes all `size` bytes, continuing a partial write with the rest. A write that would have to
/// wait (the channel's description does not block, see set_plugin_wakeup) waits in waitForRoom and
/// goes on with the same bytes. Any other call that returns 0 or less ends the operation with that
/// value (-1 and ECANCELED while the channel is stopped); nothing is retried, not even an interrupted
/// call. Returns 1 when everything was written.
int writeAll(const char *data, size_t size) {
    while (size > 0) {
        ssize_t written = write(PluginChannelFd, data, size);
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitForRoom()) continue;
        if (written < 0) {
            const int error = errno;
            errno = isStopped() ? ECANCELED : error;
            return -1;
        }
        if (written == 0) return 0;
        bytesWritten += uint64_t(written);
        data += written;
        size -= size_t(written);
    }
    return 1;
}

/// Writes one packet: the header, then `size` payload bytes (none when `payload` is null). Both are
/// copied behind each other so that the packet leaves in one write: the copy costs less than the
/// kernel's walk over two blocks.
int writePacket(const PluginHeader &header, const void *payload, size_t size) {
    char packet[MaxPacketSize];
    if (!payload) size = 0;
    std::memcpy(packet, &header, sizeof(header));
    if (size > 0) std::memcpy(packet + sizeof(header), payload, size);
    return writeAll(packet, sizeof(header) + size);
}

/// Writes one packet whose `size` payload bytes have room for the header in front of them: the header
/// goes there, and the packet leaves in one write without a copy of the payload.
int writeInPlace(const PluginHeader &header, char *payload, size_t size) {
    char *packet = payload - sizeof(header);
    std::memcpy(packet, &header, sizeof(header));
    return writeAll(packet, sizeof(header) + size);
}

/// Copies at most a field's length of `name` into the zero-filled field: a shorter name keeps zeros
/// behind it, a longer one fills the field without terminator. A null name leaves the field zero.
void copyName(char (&field)[PluginNameSize], const char *name) {
    if (name) std::memcpy(field, name, strnlen(name, PluginNameSize));
}

/// A zero-filled header of the given type with the names copied in.
PluginHeader makeHeader(PluginPacketType type, const char *station, const char *channel) {
    PluginHeader header;
    std::memset(&header, 0, sizeof(header));
    header.packetType = type;
    copyName(header.station, station);
    copyName(header.channel, channel);
    return header;
}

/// The result of a call that wrote a packet: the failed write's result, or `success` when it went out.
int outcome(int written, int success) { return written <= 0 ? written : success; }

int refuse() {
    errno = EINVAL;
    return -1;
}

/// The calendar time of `startTime` seconds since 1970 for send_raw_depoch and its packet form;
/// false when it has no UTC calendar date.
bool epochTime(double startTime, PluginTime &time) {
    // Rounded, not truncated: a double of today's epoch seconds sits up to 0.2 us either side of the
    // microsecond it was made from, and truncation would move half of all times 1 us early.
    // The bound keeps the microseconds inside 64 bits and NaN out.
    if (!(std::fabs(startTime) < 9.0e12)) return false;
    long long total = std::llround(startTime * 1000000.0);
    long long seconds = total / 1000000;
    long long usec = total % 1000000;
    if (usec < 0) {  // times before 1970 still need microseconds in 0..999999
        usec += 1000000;
        --seconds;
    }
    return plugin_time(seconds, int32_t(usec), &time) == 1;
}

int sendRecord(PluginHeader &header, const void *record, int size) {
    if (size != PluginRecordSize || !record) return 0;
    header.dataSize = PluginRecordSize;
    return outcome(writePacket(header, record, PluginRecordSize), PluginRecordSize);
}

}  // namespace

extern "C" {

int send_raw3(const char *station, const char *channel, const PluginTime *time, int timeCorrection,
              int timingQuality, const int32_t *samples, int count) {
    // A negative sample count, or one whose bytes overflow the result, has no packet to stand for.
    if (count < 0 || count > INT_MAX / int(sizeof(int32_t))) return refuse();

    // The first packet carries the caller's time, correction and quality; continuations carry none.
    PluginHeader header = makeHeader(RawWithTime, station, channel);
    header.timeCorrection = timeCorrection;
    header.timingQuality = timingQuality;
    if (count == 0 && time) {
        header.time = *time;
        return outcome(writePacket(header, nullptr, 0), 0);
    }
    if (!samples) {
        header.packetType = RawNoData;
        header.dataSize = count;
        return outcome(writePacket(header, nullptr, 0), 0);
    }
    if (time) {
        header.time = *time;
    } else {
        header.packetType = RawContinued;
        header.timeCorrection = 0;
        header.timingQuality = 0;
    }

    for (int sent = 0; sent < count;) {
        int chunk = count - sent < PluginMaxSamples ? count - sent : PluginMaxSamples;
        header.dataSize = chunk;
        int result = writePacket(header, samples + sent, size_t(chunk) * sizeof(int32_t));
        if (result <= 0) return result;
        sent += chunk;
        if (sent < count && header.packetType == RawWithTime)
            header = makeHeader(RawContinued, station, channel);
    }
    return count * int(sizeof(int32_t));
}

int send_raw3_in_place(const char *station, const char *channel, const PluginTime *time, int timeCorrection,
                       int timingQuality, int32_t *samples, int count) {
    if (count > PluginMaxSamples) return refuse();
    if (count < 1) return send_raw3(station, channel, time, timeCorrection, timingQuality, samples, count);
    // The header as send_raw3 makes its first packet's: a continuation carries no time, correction
    // or quality.
    PluginHeader header = makeHeader(time ? RawWithTime : RawContinued, station, channel);
    if (time) {
        header.time = *time;
        header.timeCorrection = timeCorrection;
        header.timingQuality = timingQuality;
    }
    header.dataSize = count;
    return outcome(writeInPlace(header, reinterpret_cast<char *>(samples), size_t(count) * sizeof(int32_t)),
                   count * int(sizeof(int32_t)));
}

int send_raw3_packet(const char *station, const char *channel, const PluginTime *time, int timeCorrection,
                     int timingQuality, PluginRawPacket *packet, int count) {
    static_assert(offsetof(PluginRawPacket, samples) == sizeof(PluginHeader),
                  "the samples follow the header");
    return send_raw3_in_place(station, channel, time, timeCorrection, timingQuality, packet->samples, count);
}

int plugin_time(int64_t seconds, int32_t usec, PluginTime *time) {
    // The date of the last day asked for: records follow each other within a day, and the calendar
    // (gmtime_r, with its lock and time zone steps) is then asked once per day of data. A day is kept
    // only where gmtime_r's time of day is the plain one: a time zone with leap seconds (TZ=right/...)
    // moves it, and every time then goes to gmtime_r.
    static int64_t cachedDay = INT64_MIN;
    static int32_t cachedYear = 0, cachedYday = 0;
    const int64_t day = seconds / 86400 - (seconds % 86400 < 0);
    const int32_t secondOfDay = int32_t(seconds - day * 86400);
    const int32_t hour = secondOfDay / 3600, minute = secondOfDay / 60 % 60, second = secondOfDay % 60;
    if (day != cachedDay) {
        const time_t whole = time_t(seconds);
        struct tm broken;
        if (!gmtime_r(&whole, &broken)) return 0;
        if (broken.tm_hour != hour || broken.tm_min != minute || broken.tm_sec != second) {
            *time = {broken.tm_year + 1900, broken.tm_yday + 1, broken.tm_hour,
                     broken.tm_min,         broken.tm_sec,      usec};
            return 1;
        }
        cachedDay = day;
        cachedYear = broken.tm_year + 1900;
        cachedYday = broken.tm_yday + 1;
    }
    *time = {cachedYear, cachedYday, hour, minute, second, usec};
    return 1;
}

int send_raw_depoch(const char *station, const char *channel, int timeCorrection, int timingQuality,
                    const int32_t *samples, int count, double startTime) {
    PluginTime time;
    if (!epochTime(startTime, time)) return refuse();
    return send_raw3(station, channel, &time, timeCorrection, timingQuality, samples, count);
}

int send_raw_depoch_in_place(const char *station, const char *channel, int timeCorrection, int timingQuality,
                             int32_t *samples, int count, double startTime) {
    PluginTime time;
    if (!epochTime(startTime, time)) return refuse();
    return send_raw3_in_place(station, channel, &time, timeCorrection, timingQuality, samples, count);
}

int send_mseed(const char *station, const void *record, int size) {
    PluginHeader header = makeHeader(MSEEDRecord, station, nullptr);
    return sendRecord(header, record, size);
}

int send_mseed_in_place(const char *station, char *record, int size) {
    if (size != PluginRecordSize || !record) return 0;
    PluginHeader header = makeHeader(MSEEDRecord, station, nullptr);
    header.dataSize = PluginRecordSize;
    return outcome(writeInPlace(header, record, PluginRecordSize), PluginRecordSize);
}

int send_mseed2(const char *station, const char *channel, int sequence, const void *record, int size) {
    PluginHeader header = makeHeader(MSEEDRecord, station, channel);
    header.timingQuality = sequence;
    return sendRecord(header, record, size);
}

int send_flush3(const char *station, const char *channel) {
    return outcome(writePacket(makeHeader(Flush, station, channel), nullptr, 0), 0);
}

int send_log3(const char *station, const PluginTime *time, const char *format, ...) {
    if (!time) return 0;

    char text[448];
    va_list args;
    va_start(args, format);
    int formatted = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    size_t length = formatted < 0 ? 0 : strnlen(text, PluginMaxLogText);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) --length;
    text[length++] = '\r';
    text[length++] = '\n';

    PluginHeader header = makeHeader(LogText, station, nullptr);
    header.time = *time;
    header.dataSize = int32_t(length);
    return outcome(writePacket(header, text, length), int(length));
}

int check_plugin_channel(void) {
    const int flags = fcntl(PluginChannelFd, F_GETFL);
    if (flags == -1) return -1;
    if ((flags & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    // A pipe or socket without a reader reports an error condition; a full one is merely not ready.
    pollfd channel = {PluginChannelFd, POLLOUT, 0};
    if (poll(&channel, 1, 0) == 1 && (channel.revents & POLLERR) != 0) {
        errno = EPIPE;
        return -1;
    }
    return 0;
}

uint64_t plugin_bytes_written(void) { return bytesWritten; }

int set_plugin_wakeup(int fd, void (*onWake)(void *context), void *context) {
    wakeup = {fd, onWake, context};
    // O_NONBLOCK belongs to the open file description, which the inherited descriptor may share with
    // the process that made the pipe and with anything else it was handed to: set there, it would make
    // their writes fail where they wait. A description of its own, opened on the same pipe, carries
    // the flag for this process alone; a pipe is all that can be opened anew this way without
    // changing what a write does (a file would be written from its start again).
    struct stat status;
    if (fstat(PluginChannelFd, &status) != 0) return -1;
    if (!S_ISFIFO(status.st_mode)) {
        errno = ENOTSUP;
        return -1;
    }
    char path[32];
    std::snprintf(path, sizeof(path), "/proc/self/fd/%d", PluginChannelFd);
    const int own = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (own < 0) return -1;
    const int placed = dup2(own, PluginChannelFd);
    const int error = errno;
    close(own);
    errno = error;
    return placed == PluginChannelFd ? 0 : -1;
}

void stop_plugin_channel(void) {
    // Only async-signal-safe calls. The descriptor number stays taken, so that nothing opened later
    // (the journal) can land on it; a pipe made while 63 was free may itself sit on 63.
    int fds[2];
    if (pipe(fds) != 0) {
        close(PluginChannelFd);
        return;
    }
    dup2(fds[0], PluginChannelFd);
    for (int fd : fds)
        if (fd != PluginChannelFd) close(fd);
    struct stat status;
    if (fstat(PluginChannelFd, &status) != 0) return;
    stoppedDevice = status.st_dev;
    stoppedInode = status.st_ino;
}

}  // extern "C"

}  // namespace VARN
}  // namespace Orvik
