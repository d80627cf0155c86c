# extract writes each stream into its file whole or not at all: a symlink
# already in the folder is followed (its target gets the stream, the link
# stays), a file already there is replaced and keeps its mode, a FIFO there
# gets the stream as it stands, and a stream whose sector chain is broken
# is kept as far as it reads, with a message (and no temporary file).
mkdir in out
head -c 300000 /dev/urandom > in/big.bin
printf 'small\n' > in/small.txt
printf 'fifo\n' > in/pipe
"$KA_CFB" pack in t.cfb || exit 1
ln -s ../elsewhere.bin out/big.bin
echo old > out/small.txt
chmod 600 out/small.txt
mkfifo out/pipe
cat out/pipe > got.pipe &
"$KA_CFB" extract t.cfb out; echo "exit $?"
wait
cmp -s elsewhere.bin in/big.bin && [ -L out/big.bin ] && echo "link followed"
cmp -s out/small.txt in/small.txt && echo "replaced, mode $(stat -c %a out/small.txt)"
cmp -s got.pipe in/pipe && [ -p out/pipe ] && echo "FIFO read"
mkdir broken
"$KA_CFB" extract "$DATA/malformed/loop_in_chain" broken; echo "exit $?"
ls -A broken out
