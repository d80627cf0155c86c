# Entries whose names differ only above the low byte of their units (the
# library's 8-bit names of both are "@A") are each reached by their own
# name: cat and extract give each its own data.
mkdir in
printf 'first\n' > in/䡀A
printf 'second\n' > in/䉀A
"$KA_CFB" pack in t.cfb || exit 1
"$KA_CFB" cat t.cfb 䡀A 䉀a
"$KA_CFB" extract t.cfb out || exit 1
diff -r -x '?ka-cfb-manifest' in out && echo "same tree"
