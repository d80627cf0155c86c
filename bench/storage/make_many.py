#!/usr/bin/env python3
"""Writes a compound file (version 3) whose root holds N small streams named
s1 ... sN. Their sibling tree is balanced, or with --list one right-leaning
list, as libgsf links a storage's children (olefile's recursive reader
cannot follow lists much deeper than 900 entries). Stream i holds
16 + (37 * i) % 200 bytes.
Usage: make_many.py [--list] N OUT"""
import struct
import sys

FREE, END, FATSECT, DIFSECT = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFC


PATTERN = bytes(range(256)) * 2


def stream_data(i):
    n = 16 + (37 * i) % 200
    return PATTERN[i % 256:i % 256 + n]


def entry(name, etype, left, right, child, start, size):
    units = name.encode("utf-16-le")
    raw = units + b"\0\0"
    return (raw.ljust(64, b"\0") + struct.pack("<HBB3I", len(raw), etype, 1, left, right, child)
            + b"\0" * 16 + struct.pack("<I", 0) + b"\0" * 16 + struct.pack("<III", start, size, 0))


def links(n, as_list):
    """(child of the root, left and right of every entry 1..n)."""
    left = [FREE] * (n + 1)
    right = [FREE] * (n + 1)
    if as_list:
        for i in range(1, n):
            right[i] = i + 1
        return (1 if n else FREE), left, right
    def tree(lo, hi):  # entries lo..hi, returns the subtree's root
        if lo > hi:
            return FREE
        mid = (lo + hi) // 2
        left[mid] = tree(lo, mid - 1)
        right[mid] = tree(mid + 1, hi)
        return mid
    return tree(1, n), left, right


def main(n, out, as_list):
    mini = bytearray()
    minifat = []
    starts = []
    for i in range(1, n + 1):
        d = stream_data(i)
        first = len(mini) // 64
        count = (len(d) + 63) // 64
        starts.append((first, len(d)))
        mini += d.ljust(count * 64, b"\0")
        minifat += [first + k + 1 for k in range(count - 1)] + [END]
    mini_sectors = (len(mini) + 511) // 512
    dir_sectors = (n + 1 + 3) // 4
    minifat_sectors = (len(minifat) + 127) // 128
    base = mini_sectors + dir_sectors + minifat_sectors
    fat, difat = 1, 0
    while True:
        total = base + fat + difat
        f = (total + 127) // 128
        d = (f - 109 + 126) // 127 if f > 109 else 0
        if (f, d) == (fat, difat):
            break
        fat, difat = f, d
    ms0, dir0, mf0 = 0, mini_sectors, mini_sectors + dir_sectors
    fat0 = base
    dif0 = fat0 + fat
    total = dif0 + difat
    table = [FREE] * (fat * 128)

    def chain(start, count):
        for k in range(count):
            table[start + k] = start + k + 1 if k + 1 < count else END

    chain(ms0, mini_sectors)
    chain(dir0, dir_sectors)
    chain(mf0, minifat_sectors)
    for k in range(fat):
        table[fat0 + k] = FATSECT
    for k in range(difat):
        table[dif0 + k] = DIFSECT
    fat_list = [fat0 + k for k in range(fat)]
    header = (b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16
              + struct.pack("<5H", 0x3E, 3, 0xFFFE, 9, 6) + b"\0" * 10
              + struct.pack("<8I", fat, dir0, 0, 4096, mf0, minifat_sectors,
                            dif0 if difat else END, difat))
    slots = fat_list[:109] + [FREE] * (109 - min(109, len(fat_list)))
    header += struct.pack("<109I", *slots)
    body = bytearray(mini.ljust(mini_sectors * 512, b"\0"))
    top, left, right = links(n, as_list)
    parts = [entry("Root Entry", 5, FREE, FREE, top, ms0 if mini_sectors else END, len(mini))]
    for i, (first, size) in enumerate(starts, start=1):
        parts.append(entry("s%d" % i, 2, left[i], right[i], FREE, first, size))
    dirs = b"".join(parts)
    body += dirs.ljust(dir_sectors * 512, b"\0")
    mf = minifat + [FREE] * (minifat_sectors * 128 - len(minifat))
    body += struct.pack("<%dI" % len(mf), *mf)
    body += struct.pack("<%dI" % len(table), *table)
    rest = fat_list[109:]
    for k in range(difat):
        part = rest[k * 127:(k + 1) * 127]
        part += [FREE] * (127 - len(part))
        body += struct.pack("<128I", *part, dif0 + k + 1 if k + 1 < difat else END)
    assert len(body) == total * 512
    with open(out, "wb") as fh:
        fh.write(header + body)


if __name__ == "__main__":
    args = sys.argv[1:]
    as_list = args[:1] == ["--list"]
    if as_list:
        args = args[1:]
    sys.setrecursionlimit(10000)
    main(int(args[0]), args[1], as_list)
