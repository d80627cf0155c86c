#!/usr/bin/env python3
"""Compares `ka-cfb meta --json FILE` with olefile's metadata reader, field by
field, for every FILE named. Prints one line per file with the number of
properties both read, or what differs; exits 1 on a difference and 77 when
olefile is not installed.

olefile decodes differently, so values are compared after the same
conversion:
- strings come as the stored bytes: ours are encoded back into the set's
  code page (for code page 1200, olefile drops every NUL byte of the UTF-16
  text, and so is ours); VT_LPWSTR strings come as text with their NUL;
- times come as datetime with microseconds, and a zero FILETIME as
  1601-01-01, where meta gives null; total_edit_time comes as seconds;
- the thumbnail comes as its bytes (format tag and data): its length is
  meta's size;
- code pages come as signed 16-bit numbers (65001 as -535);
- vectors (heading pairs, titles of parts) are not decoded (None), and only
  the first section of the document set is read, so the user-defined
  properties have no peer here.

Usage: olefile_meta.py KA_CFB FILE...
"""
import datetime
import json
import subprocess
import sys

try:
    import olefile
except ImportError:
    print("python3-olefile is not installed", file=sys.stderr)
    sys.exit(77)

DOCUMENT = "{D5CDD502-2E9C-101B-9397-08002B2CF9AE}"
EPOCH = datetime.datetime(1601, 1, 1)


def ours_for(meta, attr, docsum_ids):
    """meta's value for an olefile attribute: by name, or under its id
    among the document set's other properties."""
    if attr in meta:
        return meta[attr]
    return meta["other"].get(DOCUMENT, {}).get(str(docsum_ids[attr]))


def same(attr, theirs, ours, codepage):
    if theirs is None:
        return ours is None or isinstance(ours, list)
    if isinstance(theirs, datetime.datetime):
        if ours is None:
            return theirs == EPOCH
        parsed = ours.rstrip("Z")
        whole, _, frac = parsed.partition(".")
        t = datetime.datetime.strptime(whole, "%Y-%m-%dT%H:%M:%S")
        return t + datetime.timedelta(microseconds=int((frac + "000000")[:6])) == theirs
    if attr == "thumbnail":
        return len(theirs) == ours
    if attr.startswith("codepage"):
        return theirs & 0xFFFF == ours
    if isinstance(theirs, bytes):
        if codepage == 1200:
            return ours.encode("utf-16-le").replace(b"\0", b"") == theirs
        return ours.encode(olefile_codec(codepage)) == theirs
    if isinstance(theirs, str):
        return theirs.rstrip("\0") == ours
    return theirs == ours


def olefile_codec(codepage):
    return "utf-8" if codepage == 65001 else "cp%d" % codepage


def compare(ka_cfb, path):
    meta = json.loads(subprocess.run([ka_cfb, "meta", "--json", path], check=True,
                                     capture_output=True).stdout)
    m = olefile.OleFileIO(path).get_metadata()
    docsum_ids = {a: i + 1 for i, a in enumerate(m.DOCSUM_ATTRIBS)}
    agreed, problems = 0, []
    for attrs, cp_key in ((m.SUMMARY_ATTRIBS, "codepage"), (m.DOCSUM_ATTRIBS, "codepage_doc")):
        codepage = meta[cp_key] or 1252
        for attr in attrs:
            if attr == "unused":
                continue
            theirs, ours = getattr(m, attr), ours_for(meta, attr, docsum_ids)
            if not same(attr, theirs, ours, codepage):
                problems.append("%s: olefile %r, meta %r" % (attr, theirs, ours))
            elif theirs is not None:
                agreed += 1
    name = path.rsplit("/", 1)[-1]
    if problems:
        print("%s: %s" % (name, "; ".join(problems)))
    else:
        print("%s: %d properties agree" % (name, agreed))
    return not problems


def main():
    ka_cfb, files = sys.argv[1], sys.argv[2:]
    results = [compare(ka_cfb, f) for f in files]
    sys.exit(0 if all(results) else 1)


if __name__ == "__main__":
    main()
