# A stream inside a storage whose sector chain is broken is kept as far as
# it reads and named; the rest of the tree, the entries after that storage
# included, is extracted all the same, with the manifest, and the exit
# status says that something could not be read.
mkdir -p in/a
head -c 300000 /dev/urandom > in/a/big.bin
for name in b.txt m.txt z.txt zz.txt; do echo "$name" > "in/$name"; done
"$KA_CFB" pack in t.cfb || exit 1
# End the stream's chain at its 550th sector (past the first 256 KiB that
# extract reads at once): the entry there is made free.
/usr/bin/python3 - t.cfb <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
u32 = lambda off: struct.unpack_from("<I", data, off)[0]
fat = u32(76)  # the first FAT sector (the file is small: one is enough)
def sectors(s):
    while s < 0xFFFFFFFA:
        yield s
        s = u32((fat + 1) * 512 + 4 * s)
for d in sectors(u32(48)):
    for k in range(4):
        e = (d + 1) * 512 + 128 * k
        if data[e:e + 14] == "big.bin".encode("utf-16-le"):
            chain = list(sectors(u32(e + 116)))
            struct.pack_into("<I", data, (fat + 1) * 512 + 4 * chain[549], 0xFFFFFFFF)
open(sys.argv[1], "wb").write(data)
PY
"$KA_CFB" extract t.cfb out; echo "exit $?"
echo "big.bin: $(stat -c %s out/a/big.bin) bytes"
# The tree's walk meets two of them after the storage.
for name in b.txt m.txt z.txt zz.txt; do cmp -s "out/$name" "in/$name" && echo "$name extracted"; done
echo "manifest: $(grep -c . 'out/\ka-cfb-manifest') lines"
