# Ctrl-C during an import: the host asks the filter to stop at the next
# row, the filter confirms through its question and ends the import; the
# host exits with 130 and leaves nothing behind. The input reaches the
# filter through the host I/O routine from a pipe that this script fills
# slowly, so that the interrupt surely falls inside the import.
trap '' PIPE
mkfifo in.xbm
"$KA_XBM2" --input=hook import in.xbm out.pbm 2>err.txt &
pid=$!
exec 3>in.xbm
row='0xff,0xff,0xff,0xff,0xff,0xff,0xff,0xff,'
printf '#define p_width 64\n#define p_height 1000\nstatic char p_bits[] = {\n' >&3
for i in $(seq 1 20); do echo "$row" >&3; done
sleep 0.5
kill -INT $pid
sleep 0.3
for i in $(seq 1 980); do echo "$row" >&3 2>/dev/null || break; done
exec 3>&-
wait $pid; echo "exit $?"
sed -e "s/at [0-9]*%/at N%/" -e "s/after [0-9]* bytes/after N bytes/" err.txt >&2
ls out.pbm 2>/dev/null || echo "no output file"
