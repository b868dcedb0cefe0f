#!/usr/bin/env python3
"""Writes the reference plugin-channel packets, built field by field from the packet layout and
independently of the C++ writers, so that the tests compare those writers with an outside oracle.
Byte order: little-endian, the host order of the machines the tests run on."""
import struct
from pathlib import Path

HERE = Path(__file__).resolve().parent


def name(text):
    return text.encode()[:10].ljust(10, b"\0")


def header(ptype, station="", channel="", time=(0, 0, 0, 0, 0, 0), correction=0, quality=0, size=0):
    return struct.pack("<i10s10s6iiii", ptype, name(station), name(channel), *time, correction, quality, size)


def samples(values):
    return struct.pack("<%di" % len(values), *values)


def mseed_record():
    """A 512-byte big-endian record of NN.STA.00.BHZ at 2024-001 00:00:00.5, 100 INT32 samples 0..99."""
    fixed = b"000001D " + b"STA  " + b"00" + b"BHZ" + b"NN"
    fixed += struct.pack(">HHBBBBH", 2024, 1, 0, 0, 0, 0, 5000)  # BTIME, fraction in 0.0001 s
    fixed += struct.pack(">HhhBBBBiHH", 100, 100, 1, 0, 0, 0, 1, 0, 64, 48)
    b1000 = struct.pack(">HHBBBB", 1000, 0, 3, 1, 9, 0)  # INT32, big-endian, 2^9 bytes
    record = fixed + b1000 + bytes(64 - len(fixed) - len(b1000)) + struct.pack(">100i", *range(100))
    return record.ljust(512, b"\0")


T1 = (2024, 1, 0, 0, 0, 500000)
T2 = (2024, 60, 12, 34, 56, 250000)
record = mseed_record()
files = {
    # send_raw3("NN.STA", "BHZ", &T1, 12, 80, {1, -2, INT32_MAX}, 3)
    "raw_with_time_3_samples.bin":
        header(8, "NN.STA", "BHZ", T1, 12, 80, 3) + samples([1, -2, 2147483647]),
    # send_raw3("NN.STA", "BHZ", nullptr, 5, 50, {7, -7}, 2): time, correction and quality stay zero
    "raw_continued_no_time_2_samples.bin":
        header(9, "NN.STA", "BHZ", size=2) + samples([7, -7]),
    # send_raw3("NN.STA", "BHZ", &T1, 3, 40, nullptr, 250): a count without samples, zero time
    "raw_no_data_count_250.bin":
        header(10, "NN.STA", "BHZ", correction=3, quality=40, size=250),
    # send_flush3("ABCDEFGHIJKL", "HH"): 10 bytes without terminator, 2 bytes and 8 zeros
    "flush_long_station_short_channel.bin":
        header(11, "ABCDEFGHIJKL", "HH"),
    # send_log3("NN.STA", &T2, "%s%c\n\n", "abcdef", 'g'): the line feeds become one CR LF
    "log_text_crlf.bin":
        header(12, "NN.STA", "", T2, size=9) + b"abcdefg\r\n",
    # send_mseed("NN.STA", record, 512)
    "mseed_record_station_only.bin":
        header(13, "NN.STA", size=512) + record,
    # send_mseed2("NN.STA", "BHZ", 4711, record, 512): the sequence number sits at offset 52
    "mseed2_channel_sequence.bin":
        header(13, "NN.STA", "BHZ", quality=4711, size=512) + record,
    "mseed_record_nn_sta_00_bhz.mseed": record,
}

for filename, data in files.items():
    (HERE / filename).write_bytes(data)
