# A pipe as the input (the filter's own file streams must seek): by default
# ka-xbm2 reads it into a memory block for the filter; one that is no XBM
# text is named as such.
xbmtopbm "$EXAMPLES/rings.xbm" | pnmtoplainpnm > want.txt
cat "$EXAMPLES/rings.xbm" | "$KA_XBM2" import /dev/stdin out.pbm; echo "exit $?"
pnmtoplainpnm out.pbm | cmp -s - want.txt && echo "same pixels as xbmtopbm"
cat "$EXAMPLES/rings.xbm" | "$KA_XBM2" info /dev/stdin; echo "exit $?"
echo "just text" | "$KA_XBM2" import /dev/stdin out.png; echo "exit $?"
# Named to the filter (--input=file), a pipe would be misread: the input is
# refused before anything is read, as a command line that cannot work.
cat "$EXAMPLES/rings.xbm" | "$KA_XBM2" --input=file import /dev/stdin out.pbm; echo "exit $?"
cat "$EXAMPLES/rings.xbm" | "$KA_XBM2" --input=file info /dev/stdin; echo "exit $?"
