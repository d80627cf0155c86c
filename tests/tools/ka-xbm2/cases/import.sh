# Imports the example to PBM through each kind of input and compares the
# pixels with netpbm's reading of the same file; PNG and trace outputs.
xbmtopbm "$EXAMPLES/rings.xbm" | pnmtoplainpnm > want.txt
for mode in file memory hook; do
  "$KA_XBM2" --input=$mode import "$EXAMPLES/rings.xbm" out-$mode.pbm | sed 's|^wrote .*/|wrote |'
  echo "exit ${PIPESTATUS[0]}"
  pnmtoplainpnm out-$mode.pbm | cmp -s - want.txt && echo "$mode: same pixels as xbmtopbm"
done
"$KA_XBM2" import "$EXAMPLES/rings.xbm" out.png; echo "exit $?"
pngtopnm out.png | pnmtoplainpnm | cmp -s - want.txt && echo "png: same pixels as xbmtopbm"
"$KA_XBM2" import "$EXAMPLES/rings.xbm" out.trace; echo "exit $?"
echo "bands: $(grep -c '^gdsfCellArrayBand' out.trace)"
