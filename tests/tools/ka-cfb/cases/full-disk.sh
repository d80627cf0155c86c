# A full disk is named as such by every command that writes, and a failed
# write is never called a failed read; nothing is left half written. The
# disk is a small tmpfs, filled up; the case is skipped where mounting is
# refused.
mkdir in full
head -c 300000 /dev/urandom > in/big.bin
printf 'small\n' > in/small.txt
"$KA_CFB" pack in t.cfb || exit 1
mount -t tmpfs -o size=256k tmpfs full 2>/dev/null || { echo "cannot mount a tmpfs here" >&2; exit 77; }
trap 'umount full' EXIT
head -c 300000 /dev/zero > full/filler 2>/dev/null
"$KA_CFB" pack in full/t.cfb; echo "exit $?"
"$KA_CFB" pack in - > full/t.cfb; echo "exit $?"
"$KA_CFB" extract t.cfb full/out; echo "exit $?"
"$KA_CFB" cat t.cfb big.bin > full/big.bin; echo "exit $?"
"$KA_CFB" cat t.cfb small.txt > full/small.txt; echo "exit $?"
"$KA_CFB" ls t.cfb > full/list.txt; echo "exit $?"
rm -f full/t.cfb full/big.bin full/small.txt full/list.txt
ls -A full full/out
# Where pack builds the file for standard output is what is full here.
TMPDIR=$PWD/full "$KA_CFB" pack in - | wc -c; echo "exit ${PIPESTATUS[0]}"
