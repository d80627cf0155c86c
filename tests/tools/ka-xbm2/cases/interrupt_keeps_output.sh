# Ctrl-C before the import has written anything: the file that already
# stands under the output name is not this import's work and stays as it
# was. The host waits to open its input (a pipe nobody writes) when the
# interrupt comes.
mkfifo in.xbm
echo "old picture" > out.pbm
"$KA_XBM2" --input=hook import in.xbm out.pbm 2>err.txt &
pid=$!
for i in $(seq 1 100); do
  [ "$(cat /proc/$pid/wchan 2>/dev/null)" = wait_for_partner ] && break
  sleep 0.05
done
kill -INT $pid
wait $pid; echo "exit $?"
cat err.txt >&2
cat out.pbm
