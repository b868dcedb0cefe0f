// Records of MSEED packets: one miniSEED record kept byte for byte, with its start and end time, data
// type and sampling frequency read from the fixed header and the blockette chain.
#pragma once

#include <cstddef>
#include <ios>
#include <streambuf>

#include "client/datetime.h"
#include "client/packet.h"
#include "client/steimdecoder.h"

namespace Orvik {
namespace VARN {

/// Stream buffer over a memory array that the caller owns and that must outlive it; copies nothing.
/// Reads and writes both start at the beginning of the array; end-of-file is the end of the array.
class arraybuf : public std::streambuf {
public:
    arraybuf(char *data, size_t size);

protected:
    /// Copies what is left of `n` bytes up to the end of the array; returns the count copied.
    std::streamsize xsgetn(char *dest, std::streamsize n) override;
    /// Moves the read position only (the input side must be in `which`); -1 for a target outside the
    /// array, leaving it where it was. Returns the new read position from the start of the array.
    pos_type seekoff(off_type off, std::ios_base::seekdir way, std::ios_base::openmode which) override;
    /// Moves the read and/or the write position to `pos`; -1 at the first side whose target lies
    /// outside the array (a side already moved stays moved).
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
};

class MSEEDDataRecord : public DataRecord {
public:
    MSEEDDataRecord();

    const char *formatName() const override { return "MSEED"; }
    /// Reads the fixed header and walks the blockettes of a record of `size` bytes starting at the read
    /// position of `buf`, which must seek relatively in both directions. Never fails outwardly: problems
    /// are logged and the out-arguments are left as far as the reading got.
    void readMetaData(std::streambuf &buf, int size, DataRecord::Header &header, Time &startTime,
                      Time &endTime) override;
    /// Bytes of the record held, whatever `withHeader` says.
    size_t dataSize(bool) const override { return bytes.size(); }
    /// Reads one record of `size` bytes whole and its metadata. ReadFailed only for a size of 0 or less
    /// and for a short read; the window decides between the other results, `maxBytes` is not used.
    ReadResult get(std::streambuf &buf, int size, const Time &start, const Time &end, int maxBytes) override;
    /// The sampling time in it is broken down at the first call after a get.
    const DataRecord::Header &header() const override;
    Time startTime() const override { return recordStart; }
    Time endTime() const override { return recordEnd; }
    PacketType packetType() const override { return MSEED; }

    /// False when the last metadata read found a header that claims more samples than the record's
    /// data section can hold in its encoding (Steim-1 for a record without blockette 1000): its end
    /// time is then not to be believed. True for every other record, one rejected early included.
    bool samplesFit() const { return samplesHeld; }

    /// The Steim frames of the record that the last metadata read found, for a decoder of our own;
    /// null unless libmseed reads that record's header as we did and would decode its frames alone:
    /// a 512-byte record with a valid fixed header and start time, a year and day that are valid in
    /// the byte order taken, blockettes 1000 and 1001 alone, once each at most, in a chain that ends
    /// at a next offset of 0, Steim-1 or Steim-2 with a record length of 512 in blockette 1000, at
    /// least one sample announced, and no environment variable that overrides libmseed's reading.
    const SteimFrames *steimFrames() const { return steimFound ? &steim : nullptr; }

    /// Takes a copy of a record and reads its metadata through libmseed.
    virtual void setData(const void *data, size_t size);
    /// Reads the metadata of `size` bytes at `data` through libmseed; on a parse error logs it and
    /// leaves times and header as they were.
    void unpackHeader(char *data, size_t size);

private:
    /// readMetaData over the `size` bytes of a record of which `available` are at `record`. True
    /// when the reading got through, and the header's sampling time is then still to be set.
    bool readFrom(const char *record, size_t available, int size, DataRecord::Header &header, Time &startTime,
                  Time &endTime);

    /// Its sampling time is set when breakdownDue is.
    mutable DataRecord::Header recordHeader;
    mutable bool breakdownDue = false;
    /// Corrected time of the first sample.
    Time recordStart;
    Time recordEnd;
    bool samplesHeld = true;
    bool steimFound = false;
    SteimFrames steim;
};

}  // namespace VARN
}  // namespace Orvik
