#!/usr/bin/env python3
"""Prints every stream of a compound file as Python's olefile reads it, one
line each: the path (entry names escaped as ka-cfb escapes them, joined by
'/'), a tab, the size, a tab, the content in hex. Exit status 3 when olefile
is not installed, 1 when it refuses the file."""
import sys

try:
    import olefile
except ImportError:
    sys.exit(3)


def escape(name):
    out = []
    for ch in name:
        c = ord(ch) & 0xFF  # the library keeps the low byte of each unit
        if c < 0x20 or c >= 0x7F or c in (0x5C, 0x2F):
            out.append("\\x%02X" % c)
        else:
            out.append(chr(c))
    return "".join(out)


def main(path):
    try:
        ole = olefile.OleFileIO(path)
    except Exception as exc:  # olefile refuses the file
        print("refused: %s" % exc, file=sys.stderr)
        return 1
    for entry in ole.listdir(streams=True, storages=False):
        data = ole.openstream(entry).read()
        print("%s\t%d\t%s" % ("/".join(escape(n) for n in entry), len(data), data.hex()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
