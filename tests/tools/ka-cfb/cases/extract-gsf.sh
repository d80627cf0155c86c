# A tree written by libgsf comes out as it went in.
command -v gsf >/dev/null || { echo "gsf (libgsf-bin) not installed" >&2; exit 77; }
mkdir -p in/Sub/Deeper
head -c 100000 /dev/urandom > in/big.bin
printf 'hello\n' > in/small.txt
head -c 3000 /dev/urandom > in/Sub/inner.bin
head -c 5000 /dev/urandom > in/Sub/Deeper/deep.bin
: > in/Sub/empty
(cd in && gsf createole ../t.ole big.bin small.txt Sub >/dev/null 2>&1)
"$KA_CFB" extract t.ole out || exit 1
diff -r -x '?ka-cfb-manifest' in out && echo same
