# cat gives the same bytes to a file, a pipe, a file opened for appending and
# /dev/null, in the order of the paths, small (mini sector) streams and large
# ones mixed.
mkdir in
head -c 300000 /dev/urandom > in/big.bin
printf 'small\n' > in/small.txt
"$KA_CFB" pack in t.cfb || exit 1
cat in/small.txt in/big.bin in/small.txt in/big.bin > want
"$KA_CFB" cat t.cfb small.txt big.bin small.txt big.bin > got && cmp got want && echo file
"$KA_CFB" cat t.cfb small.txt big.bin small.txt big.bin | cmp - want && echo pipe
printf 'small\n' > appended
"$KA_CFB" cat t.cfb big.bin small.txt big.bin >> appended && cmp appended want && echo append
"$KA_CFB" cat t.cfb big.bin > /dev/null && echo null
