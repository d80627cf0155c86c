# Width and height through GetFileInfo, with each kind of input.
for mode in file memory hook; do
  "$KA_XBM2" --input=$mode info "$EXAMPLES/rings.xbm"; echo "exit $?"
done
"$KA_XBM2" info missing.xbm; echo "exit $?"
echo "just text" > notxbm.txt
"$KA_XBM2" info notxbm.txt; echo "exit $?"
