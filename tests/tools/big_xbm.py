#!/usr/bin/env python3
"""Writes an 8000 x 8000 XBM picture (40 MB of text) to the file named.

usage: big_xbm.py OUT.xbm

The rows cycle through 61 rows of random bytes (from a fixed seed, so the
picture is always the same): large enough that writing its PNG or PBM takes
a while, and no row repeats within a PNG compressor's window.
"""
import random
import sys

rnd = random.Random(8000)
rows = [",".join("0x%02x" % rnd.randrange(256) for _ in range(1000)) + ",\n" for _ in range(61)]
with open(sys.argv[1], "w") as f:
    f.write("#define big_width 8000\n#define big_height 8000\nstatic unsigned char big_bits[] = {\n")
    f.writelines(rows[i % 61] for i in range(8000))
    f.write("};\n")
