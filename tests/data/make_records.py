#!/usr/bin/env python3
"""Writes the reference records of packet_test, rawpacket_test and mseedpacket_test into this folder.

RAW: the 16-byte header {INT32, 2024 day-of-year 59 (from 0), 12:34:56.789, 20/1 Hz}, alone and
followed by the ten INT32 samples 1..10.

miniSEED: every record is station XX.STA1..HHZ, 2024 day 60 (29 February) 12:00:00.0000, 100 samples at
factor 20 / multiplier 1 (20 Hz), Steim-2 with zero data frames; each file changes one thing.
Run it from anywhere: python3 tests/data/make_records.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def fixed_header(order, *, sequence=b"000001", quality=b"D", year=2024, day=60, hour=12,
                 samples=100, factor=20, multiplier=1, activity=0, correction=0, first=48):
    return struct.pack(order + "6sc1s5s2s3s2sHHBBBBHHhhBBBBiHH", sequence, quality, b" ", b"STA1 ",
                       b"  ", b"HHZ", b"XX", year, day, hour, 0, 0, 0, 0, samples, factor, multiplier,
                       activity, 0, 0, 2, correction, 64, first)


def blockette(order, kind, following, body):
    return struct.pack(order + "HH", kind, following) + body


def b1000(order, following, reclen_exp=9, encoding=11):
    return blockette(order, 1000, following, struct.pack("BBBB", encoding, order == ">", reclen_exp, 0))


def b1001(order, following, usec=42):
    return blockette(order, 1001, following, struct.pack("BbBB", 0, usec, 0, 7))


def b100(order, following):
    return blockette(order, 100, following, struct.pack(order + "fb3s", 20.0, 0, b"\0\0\0"))


def record(head, blockettes, size=512):
    """`blockettes` maps offsets to blockette bytes; the rest of the record is zero."""
    data = bytearray(size)
    data[0:48] = head
    for offset, body in blockettes.items():
        data[offset:offset + len(body)] = body
    return bytes(data[:size])


def standard(order, size=512, reclen_exp=9, **fields):
    return record(fixed_header(order, **fields),
                  {48: b1000(order, 56, reclen_exp), 56: b1001(order, 0)}, size)


RAW_HEADER = struct.pack("<bhHBBBiHH", 101, 2024, 59, 12, 34, 56, 789000, 20, 1)

RECORDS = {
    "raw_header_int32_20hz.bin": RAW_HEADER,
    "raw_int32_10_samples.bin": RAW_HEADER + struct.pack("<10i", *range(1, 11)),
    "mseed512_le.bin": standard("<"),
    "mseed512_be.bin": standard(">"),
    "mseed4096_le.bin": standard("<", size=4096, reclen_exp=12),
    "mseed512_le_time_correction.bin": standard("<", correction=5000),
    "mseed512_be_time_correction.bin": standard(">", correction=5000),
    "mseed512_le_time_correction_applied.bin": standard("<", correction=5000, activity=0x02),
    "mseed512_le_no_samples.bin": standard("<", samples=0),
    "mseed512_le_bad_sequence.bin": standard("<", sequence=b"0000A1"),
    "mseed512_le_bad_quality.bin": standard("<", quality=b"X"),
    "mseed512_le_bad_hour.bin": standard("<", hour=24),
    # 1902-01-01 00:00:00 is the value by which libmseed reports a time it cannot convert.
    "mseed512_le_bad_start_time.bin": standard("<", year=1902, day=1, hour=0),
    "mseed512_le_blockette_offset_0.bin": standard("<", first=0),
    "mseed512_le_chain_100_1000_1001.bin": record(
        fixed_header("<"), {48: b100("<", 60), 60: b1000("<", 68), 68: b1001("<", 0, usec=-7)}),
    "mseed512_be_chain_100_1000_1001.bin": record(
        fixed_header(">"), {48: b100(">", 60), 60: b1000(">", 68), 68: b1001(">", 0, usec=-7)}),
    "mseed512_le_next_inside_blockette.bin": record(fixed_header("<"), {48: b1000("<", 52)}),
    "mseed512_le_next_beyond_record.bin": record(fixed_header("<"), {48: b1000("<", 600)}),
    "mseed512_le_unknown_blockette.bin": record(fixed_header("<"), {48: blockette("<", 999, 0, b"")}),
    "mseed512_le_blockette_truncated.bin": record(fixed_header("<", first=506), {506: b1000("<", 0)}),
}

for name, data in RECORDS.items():
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(data)
