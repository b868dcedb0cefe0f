#!/usr/bin/env python3
"""Writes the decodable miniSEED records of forwarding_test into this folder.

Every record is little-endian, station NN.STA with a blank location and channel BHZ, 2024 day 1
00:00:00.0001, 100 samples at 20 Hz from 64 bytes on; the samples are -50000, -49000, ..., 49000.
Each file name says what else it holds. Run it from anywhere: python3 tests/data/make_forwarding_records.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = [1000 * i - 50000 for i in range(100)]


def fixed_header(correction, blockettes):
    return struct.pack("<6sc1s5s2s3s2sHHBBBBHHhhBBBBiHH", b"000001", b"D", b" ", b"STA  ", b"  ", b"BHZ",
                       b"NN", 2024, 1, 0, 0, 0, 0, 1, len(SAMPLES), 20, 1, 0, 0, 0, blockettes,
                       correction, 64, 48)


def b1000(following, encoding):
    return struct.pack("<HHBBBB", 1000, following, encoding, 0, 9, 0)


def b1001(quality, usec):
    return struct.pack("<HHBbBB", 1001, 0, quality, usec, 0, 0)


def record(encoding, with_b1001=True, correction=0):
    data = bytearray(512)
    data[0:48] = fixed_header(correction, 2 if with_b1001 else 1)
    data[48:56] = b1000(56 if with_b1001 else 0, encoding)
    if with_b1001:
        data[56:64] = b1001(80, 5)
    samples = struct.pack("<100i", *SAMPLES) if encoding == 3 else struct.pack("<100f", *SAMPLES)
    data[64:64 + len(samples)] = samples
    return bytes(data)


RECORDS = {
    # Blockette 1001: timing quality 80, 5 microseconds.
    "mseed512_le_int32_b1001_q80_usec5.bin": record(3),
    # No blockette 1001; a time correction of -30 (-3 ms) that the start time does not hold yet.
    "mseed512_le_int32_correction_minus30.bin": record(3, with_b1001=False, correction=-30),
    # The same samples as 32-bit floats: decodable, but not into integers.
    "mseed512_le_float32_b1001.bin": record(4),
}

for name, data in RECORDS.items():
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(data)
