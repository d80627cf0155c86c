# Files that read whole and have nothing amiss: no lines, status 0. One
# written by pack, large enough for DIFAT sectors (over 109 FAT sectors),
# with empty, small and nested streams; one from the test data.
mkdir -p in/Sub/Deeper
head -c 8000000 /dev/urandom > in/large.bin
head -c 100 /dev/urandom > in/small.bin
: > in/empty
head -c 5000 /dev/urandom > in/Sub/Deeper/deep.bin
"$KA_CFB" pack in packed.cfb || exit 1
"$KA_CFB" check packed.cfb; echo "exit $?"
"$KA_CFB" check "$DATA/boundary/TestStream_v3_4096.cfs"; echo "exit $?"
