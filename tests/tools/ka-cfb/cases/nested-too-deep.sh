# Storages nested deeper than ls and extract descend (1024 levels) are
# named, the entries beside them are listed and extracted all the same, and
# the exit status says that the listing, or the tree, lacks what lies below.
p=in
for i in $(seq 1024); do p=$p/a; done
mkdir -p "$p"
echo deep > "$p/x"
echo top > in/z
"$KA_CFB" pack in t.cfb || exit 1
# The messages, their long paths shortened.
short() { sed -E 's#(a/)+a#a/.../a#' err >&2; }
"$KA_CFB" ls t.cfb > list 2> err; echo "exit $?"; short
echo "listed: $(grep -c '^storage' list) storages, $(grep -c '^stream' list) stream"
"$KA_CFB" extract t.cfb out 2> err; echo "exit $?"; short
cmp -s out/z in/z && echo "z extracted"
echo "manifest: $(grep -c . 'out/\ka-cfb-manifest') lines"
