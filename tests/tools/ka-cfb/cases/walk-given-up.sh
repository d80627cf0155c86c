# A directory whose storages all lead into one long sibling list: once its
# walks have made far more visits than its entries can need, the library
# gives further walks up, and the storages walked after that show no
# entries. ls, extract and cat name each storage (or path) concerned, go on
# with the entries after it, and exit 1.
/usr/bin/python3 - t.cfb <<'PY'
import struct, sys
K, M = 80, 1000  # storages S0..S79; S<j>'s children are e<j>..e999
END, FREE, NONE = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF
def entry(name, kind, right=NONE, child=NONE):
    units = name.encode("utf-16-le")
    return ((units + b"\0\0").ljust(64, b"\0") + struct.pack("<HBBIII", len(units) + 2, kind, 1, NONE, right, child)
            + bytes(36) + struct.pack("<III", END, 0, 0))
S, Z, E = (lambda j: 1 + j), 1 + K, (lambda i: 2 + K + i)
entries = [entry("Root Entry", 5, child=S(0))]
entries += [entry("S%d" % j, 1, right=S(j + 1) if j + 1 < K else Z, child=E(j)) for j in range(K)]
entries.append(entry("z", 2))  # an empty stream after the storages
# Empty entries, the last one an empty stream.
entries += [entry("e%d" % i, 0 if i + 1 < M else 2, right=E(i + 1) if i + 1 < M else NONE) for i in range(M)]
entries += [entry("", 0)] * (-len(entries) % 4)
dir_sectors = len(entries) // 4
fat_sectors = (dir_sectors + 126) // 127
fat = [0xFFFFFFFD] * fat_sectors + [fat_sectors + k + 1 for k in range(dir_sectors - 1)] + [END]
fat += [FREE] * (128 * fat_sectors - len(fat))
header = (bytes.fromhex("D0CF11E0A1B11AE1") + bytes(16) + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) + bytes(6)
          + struct.pack("<9I", 0, fat_sectors, fat_sectors, 0, 4096, END, 0, END, 0)
          + struct.pack("<%dI" % fat_sectors, *range(fat_sectors)) + b"\xff" * 4 * (109 - fat_sectors))
open(sys.argv[1], "wb").write(header + struct.pack("<%dI" % len(fat), *fat) + b"".join(entries))
PY
"$KA_CFB" ls t.cfb > list; echo "exit $?"
echo "S77 lists $(grep -c '^stream .*S77/' list) stream, S78 $(grep -c '^stream .*S78/' list)"
tail -1 list
"$KA_CFB" extract t.cfb out; echo "exit $?"
ls out/S77 out/S78 out/z
"$KA_CFB" cat t.cfb $(for j in $(seq 0 79); do echo "S$j/e999"; done); echo "exit $?"
