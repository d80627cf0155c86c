# A picture whose width or height is missing or outside 1 to 32767 has no
# raster: import and info refuse it with the reason and exit 1, whatever
# the input route, and nothing is written (a pipe read through the host's
# routine cannot be asked before the import: what the import wrote goes).
# 70000 and 65537 do not pass for their low 16 bits (4464 and 1); 32767 is
# the largest size drawn.
picture() { printf '#define a_width %s\n#define a_height %s\nstatic char a_bits[] = {0x01};\n' "$1" "$2" > "$3"; }
picture 70000 2 wide.xbm
picture 3 65537 tall.xbm
picture 32767 1 widest.xbm
printf '#define a_width 8\nstatic char a_bits[] = {0x01};\n' > no-height.xbm
for mode in file memory hook; do
  "$KA_XBM2" --input=$mode import wide.xbm out.pbm; echo "exit $?"
done
"$KA_XBM2" import tall.xbm out.pbm; echo "exit $?"
"$KA_XBM2" import no-height.xbm out.pbm; echo "exit $?"
cat tall.xbm | "$KA_XBM2" import /dev/stdin out.pbm; echo "exit $?"
cat wide.xbm | "$KA_XBM2" --input=hook import - out.pbm; echo "exit $?"
ls out.pbm 2>/dev/null
"$KA_XBM2" info wide.xbm; echo "exit $?"
"$KA_XBM2" --input=hook info tall.xbm; echo "exit $?"
"$KA_XBM2" import widest.xbm out.pbm; echo "exit $?"
"$KA_XBM2" info widest.xbm; echo "exit $?"
