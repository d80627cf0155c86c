#!/usr/bin/env python3
"""Writes the two summary-information property-set streams of a document, by
hand and field by field, into a folder that `ka-cfb pack` turns into a
compound file (the file names \\x05SummaryInformation and
\\x05DocumentSummaryInformation become the streams' names).

What the streams hold is what office suites other than LibreOffice write and
LibreOffice's own files lack: a summary set in code page 1251 (Cyrillic, so
that strings go through a code page other than UTF-8 and 1252), a document
set and a user-defined set in code page 1200 (UTF-16), heading pairs (a
vector of variants), titles of parts (a vector of strings), a thumbnail, and
every named property of both sets.

Usage: make_property_sets.py DIR
"""
import os
import struct
import sys

# Value types.
VT_I2, VT_I4, VT_R8, VT_BOOL, VT_VARIANT = 2, 3, 5, 11, 12
VT_LPSTR, VT_LPWSTR, VT_FILETIME, VT_CF = 30, 31, 64, 71
VT_VECTOR = 0x1000

SUMMARY = bytes.fromhex("e0859ff2f94f6810ab9108002b27b3d9")   # F29F85E0-4FF9-1068-AB91-08002B27B3D9
DOCUMENT = bytes.fromhex("02d5cdd59c2e1b10939708002b2cf9ae")  # D5CDD502-2E9C-101B-9397-08002B2CF9AE
USER = bytes.fromhex("05d5cdd59c2e1b10939708002b2cf9ae")      # D5CDD505-2E9C-101B-9397-08002B2CF9AE

TICKS = 10_000_000          # FILETIME units in a second
EPOCH_1601 = 11644473600    # seconds from 1601-01-01 to 1970-01-01


def pad4(b):
    return b + b"\0" * (-len(b) % 4)


def filetime(unix_seconds, extra_ticks=0):
    return (unix_seconds + EPOCH_1601) * TICKS + extra_ticks


# Values without their type: each returns (type, bytes).
def i2(v): return VT_I2, pad4(struct.pack("<h", v))
def i4(v): return VT_I4, struct.pack("<i", v)
def r8(v): return VT_R8, struct.pack("<d", v)
def boolean(v): return VT_BOOL, pad4(struct.pack("<H", 0xFFFF if v else 0))
def ft(v): return VT_FILETIME, struct.pack("<Q", v)


def lpstr_bytes(text, codepage):
    # Size in bytes with the terminating NUL, the characters, padding.
    enc = text.encode("utf-16-le") + b"\0\0" if codepage == 1200 else text.encode("cp%d" % codepage) + b"\0"
    return pad4(struct.pack("<I", len(enc)) + enc)


def lpstr(text, codepage): return VT_LPSTR, lpstr_bytes(text, codepage)


def lpwstr(text):
    # Length in 16-bit units with the NUL, the units, padding.
    enc = text.encode("utf-16-le") + b"\0\0"
    return VT_LPWSTR, pad4(struct.pack("<I", len(enc) // 2) + enc)


def clipboard(fmt, data):
    # Size of the format tag and the data, the tag (-1: a Windows clipboard
    # format number follows), the data, padding.
    body = struct.pack("<i", -1) + struct.pack("<I", fmt) + data
    return VT_CF, pad4(struct.pack("<I", len(body)) + body)


def typed(value):
    vt, body = value
    return struct.pack("<HH", vt, 0) + body


def variant_vector(values):
    # Count, then each element as a whole typed value.
    return VT_VECTOR | VT_VARIANT, struct.pack("<I", len(values)) + b"".join(typed(v) for v in values)


def lpstr_vector(texts, codepage):
    return VT_VECTOR | VT_LPSTR, struct.pack("<I", len(texts)) + b"".join(lpstr_bytes(t, codepage) for t in texts)


def dictionary(entries, codepage):
    # Count, then id, length in characters with the NUL, the name; UTF-16
    # names are padded to 4 bytes, 8-bit ones are not.
    out = struct.pack("<I", len(entries))
    for pid, name in entries:
        if codepage == 1200:
            enc = name.encode("utf-16-le") + b"\0\0"
            out += pad4(struct.pack("<II", pid, len(enc) // 2) + enc)
        else:
            enc = name.encode("cp%d" % codepage) + b"\0"
            out += struct.pack("<II", pid, len(enc)) + enc
    return pad4(out)


def section(props):
    # Size, count, (id, offset) pairs, then the values; offsets count from
    # the section's start.
    table = b""
    values = b""
    offset = 8 + 8 * len(props)
    for pid, raw in props:
        table += struct.pack("<II", pid, offset + len(values))
        values += raw
    return struct.pack("<II", 8 + len(table) + len(values), len(props)) + table + values


def property_set(sections):
    # Byte order mark, version 0, system id (Windows 6.1), class id (none),
    # section count, then (format id, offset) per section.
    header = struct.pack("<HHI", 0xFFFE, 0, 0x00020006) + bytes(16) + struct.pack("<I", len(sections))
    offset = len(header) + 20 * len(sections)
    table = b""
    body = b""
    for fmtid, raw in sections:
        table += fmtid + struct.pack("<I", offset + len(body))
        body += raw
    return header + table + body


def summary():
    cp = 1251
    props = [
        (1, typed(i2(cp))),
        (2, typed(lpstr("Отчёт за квартал", cp))),
        (3, typed(lpstr("Продажи", cp))),
        (4, typed(lpstr("Иван Петров", cp))),
        (5, typed(lpstr("отчёт; продажи", cp))),
        (6, typed(lpstr("Первая строка\nвторая строка", cp))),
        (7, typed(lpstr("Normal.dotm", cp))),
        (8, typed(lpstr("Анна Смирнова", cp))),
        (9, typed(lpstr("12", cp))),
        (10, typed(ft(5400 * TICKS))),                                # 1 h 30 min of editing
        (11, typed(ft(0))),                                           # never printed
        (12, typed(ft(filetime(1615871025, 1234567)))),              # 2021-03-16T05:03:45.1234567Z
        (13, typed(ft(filetime(1700000000)))),                        # 2023-11-14T22:13:20Z
        (14, typed(i4(3))),
        (15, typed(i4(1234))),
        (16, typed(i4(7040))),
        (17, typed(clipboard(8, bytes(range(12))))),                  # a DIB of 12 bytes: size 20
        (18, typed(lpstr("Handmade Writer 1.0", cp))),
        (19, typed(i4(2))),                                           # read-only recommended
    ]
    return property_set([(SUMMARY, section(props))])


def document():
    cp = 1200
    props = [
        (1, typed(i2(cp))),
        (2, typed(lpstr("Отчёты", cp))),
        (3, typed(lpstr("On-screen Show (4:3)", cp))),
        (4, typed(i4(45678))),
        (5, typed(i4(80))),
        (6, typed(i4(21))),
        (7, typed(i4(5))),
        (8, typed(i4(2))),
        (9, typed(i4(1))),
        (10, typed(i4(0))),
        (11, typed(boolean(False))),
        (12, typed(variant_vector([lpstr("Title", cp), i4(1), lpstr("Листы", cp), i4(2)]))),
        (13, typed(lpstr_vector(["Отчёт за квартал", "Sheet1", "Лист2"], cp))),
        (14, typed(lpstr("Мария Иванова", cp))),
        (15, typed(lpstr("ACME Ltd", cp))),
        (16, typed(boolean(True))),
        (17, typed(i4(8300))),
        (19, typed(boolean(False))),
        (22, typed(boolean(False))),
        (23, typed(i4(0x000C0000))),                                  # version 12.0
        (26, typed(lpwstr("application/x-handmade"))),                # no name of its own
    ]
    names = [(2, "Project"), (3, "Число"), (4, "Completed"), (5, "Ratio")]
    user = [
        (0, dictionary(names, cp)),
        (1, typed(i2(cp))),
        (2, typed(lpwstr("Аполлон"))),
        (3, typed(i4(-42))),
        (4, typed(ft(filetime(946684800)))),                          # 2000-01-01T00:00:00Z
        (5, typed(r8(0.25))),
    ]
    return property_set([(DOCUMENT, section(props)), (USER, section(user))])


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "\\x05SummaryInformation"), "wb") as f:
        f.write(summary())
    with open(os.path.join(out, "\\x05DocumentSummaryInformation"), "wb") as f:
        f.write(document())
    with open(os.path.join(out, "WordDocument"), "wb") as f:
        f.write(b"\0" * 16)


if __name__ == "__main__":
    main()
