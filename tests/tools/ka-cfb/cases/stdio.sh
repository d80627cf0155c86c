# "-" is standard input for the commands that read a compound file (a file
# or a pipe: it is read whole, since a compound file is read out of order)
# and standard output for pack (built whole first, then copied out, so that
# a pipe can take it). Messages call it by name.
mkdir in
head -c 300000 /dev/urandom > in/big.bin
mkdir in/sub
printf 'small\n' > in/sub/small.txt
"$KA_CFB" pack in t.cfb || exit 1
"$KA_CFB" ls - < t.cfb; echo "exit $?"
cat t.cfb | "$KA_CFB" cat - big.bin | cmp -s - in/big.bin && echo "cat from a pipe: same bytes"
cat t.cfb | "$KA_CFB" extract - out; echo "exit $?"
diff -r -x '\\ka-cfb-manifest' in out && echo "extract from a pipe: same tree"
cat "$CASES/../data/writer.doc" | "$KA_CFB" meta - | head -2
"$KA_CFB" pack in - | cmp -s - t.cfb && echo "pack to a pipe: same file"
"$KA_CFB" pack in - > p.cfb; echo "exit $?"
cmp -s p.cfb t.cfb && echo "pack to a redirection: same file"
"$KA_CFB" pack in - | "$KA_CFB" cat - 'sub/small.txt'
cat t.cfb | "$KA_CFB" cat - nothing; echo "exit $?"
echo "just text" | "$KA_CFB" ls -; echo "exit $?"
"$KA_CFB" ls - < /dev/null; echo "exit $?"
"$KA_CFB" ls - <&-; echo "exit $?"
