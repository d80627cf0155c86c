# On a terminal, import shows its progress on standard error: a bar for an
# input whose length the filter knows (a file, a pipe read into memory, whose
# bytes are counted while it is read), and the count of the bytes read for a
# pipe read through the host's I/O routine, whose length is unknown (the
# filter's percentage would stay at 0). -q shows nothing.
R=$EXAMPLES/rings.xbm
"$TOOLS/on_tty.py" file.txt "$KA_XBM2" import "$R" a.pbm; echo "exit $?"
head -2 file.txt; tail -1 file.txt
cat "$R" | "$TOOLS/on_tty.py" memory.txt "$KA_XBM2" import - b.pbm; echo "exit $?"
grep 'bytes read$' memory.txt | tail -1
grep -c '%$' memory.txt
cat "$R" | "$TOOLS/on_tty.py" hook.txt "$KA_XBM2" --input=hook import - c.pbm; echo "exit $?"
grep -c '%' hook.txt
head -3 hook.txt; tail -1 hook.txt
cat "$R" | "$TOOLS/on_tty.py" quiet.txt "$KA_XBM2" -q --input=hook import - d.pbm; echo "exit $?"
wc -c < quiet.txt
