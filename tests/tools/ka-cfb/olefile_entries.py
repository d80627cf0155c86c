#!/usr/bin/env python3
"""Prints every entry of a compound file as Python's olefile reads it, in
the line format of ka-cfb's manifest: class id, state bits, creation and
modification times (ISO 8601 in UTC, "-" for none), then the path (names
as olefile decodes them, joined by '/', storages ending in '/', the root
as '/', control characters as \\xHH), sorted by path after the root.
Exit status 3 when olefile is not installed, 1 when it refuses the file.

    olefile_entries.py [--data] [--by-index] FILE

--data: after the times, each stream's size and the SHA-256 of the bytes
olefile reads from it ("-" and "-" for the root and storages).
--by-index: the entries in the order of their indices in the directory
instead of by path (the root first all the same).
"""
import datetime
import hashlib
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


def shown(path):
    """The path with control characters written \\xHH, as ka-cfb shows them."""
    return "".join("\\x%02X" % ord(c) if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F else c for c in path)


def line(entry, path, data):
    clsid = entry.clsid.upper() if entry.clsid else "00000000-0000-0000-0000-000000000000"
    times = "%s %s" % (iso(entry.createTime), iso(entry.modifyTime))
    if data is not None:
        times += " %d %s" % (len(data), hashlib.sha256(data).hexdigest()) if data is not False else " - -"
    return "{%s} %08X %s %s" % (clsid, entry.dwUserFlags, times, shown(path))


def main(args):
    with_data = "--data" in args
    by_index = "--by-index" in args
    path = [a for a in args if not a.startswith("--")][0]
    try:
        ole = olefile.OleFileIO(path)
    except Exception as exc:  # olefile refuses the file
        print("refused: %s" % exc, file=sys.stderr)
        return 1
    lines = []
    for names in ole.listdir(streams=True, storages=True):
        sid = ole._find(names)
        entry = ole.direntries[sid]
        storage = entry.entry_type == olefile.STGTY_STORAGE
        data = None
        if with_data:
            data = False if storage else ole.openstream(names).read()
        lines.append((sid, "/".join(names) + ("/" if storage else ""), entry, data))
    print(line(ole.root, "/", False if with_data else None))
    order = (lambda x: x[0]) if by_index else (lambda x: x[1].encode("utf-8", "surrogatepass"))
    for _, p, entry, data in sorted(lines, key=order):
        print(line(entry, p, data))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
