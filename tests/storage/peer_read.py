#!/usr/bin/python3
"""Reads a compound file with three independent readers and compares every
stream with a folder that mirrors what was written (storages as folders,
streams as files).

    peer_read.py FILE DIR

olefile is used at its strict level (any defect it finds is an error),
7-Zip extracts the whole file, and gsf lists the file and prints each
stream. Prints one line per disagreement and exits 1 when there is any.
"""
import os
import subprocess
import sys
import tempfile

import olefile


def mirror(top):
    """Streams and storages of the mirror folder, as '/'-joined paths."""
    streams, storages = {}, set()
    for dirpath, dirnames, filenames in os.walk(top):
        rel = os.path.relpath(dirpath, top)
        for d in dirnames:
            storages.add(d if rel == "." else rel + "/" + d)
        for f in filenames:
            path = f if rel == "." else rel + "/" + f
            with open(os.path.join(dirpath, f), "rb") as fh:
                streams[path] = fh.read()
    return streams, storages


def check_olefile(path, streams, storages, errors):
    try:
        ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    except Exception as exc:  # any defect is a failure at this level
        errors.append("olefile: refused: %s" % exc)
        return
    seen_streams, seen_storages = set(), set()
    for entry in ole.listdir(streams=True, storages=True):
        name = "/".join(entry)
        if ole.get_type(name) == olefile.STGTY_STORAGE:
            seen_storages.add(name)
            continue
        seen_streams.add(name)
        data = ole.openstream(name).read()
        if streams.get(name) != data:
            errors.append("olefile: stream %s differs (%d bytes)" % (name, len(data)))
    if seen_streams != set(streams):
        errors.append("olefile: streams %s, expected %s" % (sorted(seen_streams), sorted(streams)))
    if seen_storages != storages:
        errors.append("olefile: storages %s, expected %s" % (sorted(seen_storages), sorted(storages)))
    if ole.parsing_issues:
        errors.append("olefile: issues %s" % ole.parsing_issues)
    ole.close()


def check_7zip(path, streams, storages, errors):
    with tempfile.TemporaryDirectory() as out:
        run = subprocess.run(["7zz", "x", "-y", "-o" + out, path], capture_output=True)
        if run.returncode != 0:
            errors.append("7zz: exit %d: %s" % (run.returncode, run.stdout.decode(errors="replace")[-400:]))
            return
        got_streams, got_storages = mirror(out)
        for name in sorted(set(got_streams) | set(streams)):
            if got_streams.get(name) != streams.get(name):
                errors.append("7zz: stream %s differs" % name)
        if got_storages != storages:
            errors.append("7zz: storages %s, expected %s" % (sorted(got_storages), sorted(storages)))


def check_gsf(path, streams, storages, errors):
    run = subprocess.run(["gsf", "list", path], capture_output=True)
    if run.returncode != 0:
        errors.append("gsf list: exit %d" % run.returncode)
        return
    listed_streams, listed_storages = set(), set()
    for line in run.stdout.decode().splitlines()[1:]:
        parts = line.split(None, 2)
        if len(parts) < 3 or parts[2] == "*root*":
            continue
        name = parts[2]
        # gsf lists a storage without children as an empty file.
        is_storage = parts[0] == "d" or (name in storages and parts[1] == "0" and
                                         not any(s.startswith(name + "/") for s in streams))
        (listed_storages if is_storage else listed_streams).add(name)
    if listed_streams != set(streams):
        errors.append("gsf: streams %s, expected %s" % (sorted(listed_streams), sorted(streams)))
    if listed_storages != storages:
        errors.append("gsf: storages %s, expected %s" % (sorted(listed_storages), sorted(storages)))
    for name, data in streams.items():
        cat = subprocess.run(["gsf", "cat", path, name], capture_output=True)
        if cat.returncode != 0 or cat.stdout != data:
            errors.append("gsf: stream %s differs (%d bytes)" % (name, len(cat.stdout)))


def main():
    path, top = sys.argv[1], sys.argv[2]
    streams, storages = mirror(top)
    errors = []
    check_olefile(path, streams, storages, errors)
    check_7zip(path, streams, storages, errors)
    check_gsf(path, streams, storages, errors)
    for e in errors:
        print(e[:300])
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
