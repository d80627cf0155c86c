#!/usr/bin/env python3
"""Prints every entry of a compound file as Python's olefile reads it, in
the line format of ka-cfb's manifest: class id, state bits, creation and
modification times (ISO 8601 in UTC, "-" for none), then the path (names
as olefile decodes them, joined by '/', storages ending in '/', the root
as '/'), sorted by path after the root. Exit status 3 when olefile is not
installed, 1 when it refuses the file.

    olefile_entries.py FILE
"""
import datetime
import sys

try:
    import olefile
except ImportError:
    sys.exit(3)


def iso(t):
    """A time of the file (100 ns steps since 1601) in ISO 8601, by way of
    Python's own calendar."""
    if t == 0:
        return "-"
    seconds, fraction = divmod(t, 10**7)
    start = datetime.datetime(1601, 1, 1)
    if seconds >= ((datetime.datetime(9999, 12, 31) - start).days + 1) * 86400:
        return "0x%016X" % t
    when = start + datetime.timedelta(seconds=seconds)
    text = when.strftime("%Y-%m-%dT%H:%M:%S")
    if fraction:
        text += ("." + "%07d" % fraction).rstrip("0")
    return text + "Z"


def line(entry, path):
    clsid = entry.clsid.upper() if entry.clsid else "00000000-0000-0000-0000-000000000000"
    return "{%s} %08X %s %s %s" % (clsid, entry.dwUserFlags, iso(entry.createTime), iso(entry.modifyTime), path)


def main(path):
    try:
        ole = olefile.OleFileIO(path)
    except Exception as exc:  # olefile refuses the file
        print("refused: %s" % exc, file=sys.stderr)
        return 1
    lines = []
    for names in ole.listdir(streams=True, storages=True):
        entry = ole.direntries[ole._find(names)]
        storage = entry.entry_type == olefile.STGTY_STORAGE
        lines.append(("/".join(names) + ("/" if storage else ""), entry))
    print(line(ole.root, "/"))
    for p, entry in sorted(lines, key=lambda x: x[0].encode("utf-8", "surrogatepass")):
        print(line(entry, p))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
