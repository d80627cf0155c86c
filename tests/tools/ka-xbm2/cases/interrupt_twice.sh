# A second Ctrl-C ends the host at once, here while the filter waits for
# more of its input (so the first one has not been answered yet): the file
# that stood under the output name stays as it was, mode included, and
# nothing stands beside it.
mkdir own && cd own # a folder whose listing shows only what the case made
trap '' PIPE
mkfifo in.xbm
echo "old picture" > out.pbm
chmod 640 out.pbm
"$KA_XBM2" --input=hook import in.xbm out.pbm 2>err.txt &
pid=$!
exec 3>in.xbm
printf '#define p_width 64\n#define p_height 1000\nstatic char p_bits[] = {\n' >&3
echo '0xff,0xff,0xff,0xff,0xff,0xff,0xff,0xff,' >&3
# The output is open once the host holds an unnamed file.
for i in $(seq 1 100); do
  ls -l /proc/$pid/fd 2>/dev/null | grep -q '(deleted)' && break
  sleep 0.05
done
kill -INT $pid
sleep 0.2
kill -INT $pid
wait $pid; echo "exit $?"
exec 3>&-
cat err.txt >&2
echo "$(cat out.pbm), mode $(stat -c %a out.pbm)"
ls -A
