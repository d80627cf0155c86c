# Outputs that are not plain new files. A symlink is followed, all the way,
# to its target, which is replaced while the links stay; a dangling one gets
# its target made. A FIFO is written straight (its reader gets the whole
# picture, the trace's last line included). Devices are written and never
# replaced (/dev/full fails). A replaced file keeps its mode; a new one gets
# the umask's. Nothing is left beside any of them.
mkdir own && cd own # a folder whose listing shows only what the case made
R=$EXAMPLES/rings.xbm
"$KA_XBM2" import "$R" want.pbm > /dev/null
"$KA_XBM2" import "$R" want.trace > /dev/null

mkdir sub
echo old > sub/target.pbm
ln -s sub/target.pbm link.pbm
ln -s link.pbm chain.pbm
"$KA_XBM2" import "$R" chain.pbm; echo "exit $?"
cmp -s sub/target.pbm want.pbm && [ -L link.pbm ] && [ -L chain.pbm ] && echo "target replaced, links kept"
ln -s sub/made.pbm dangling.pbm
"$KA_XBM2" import "$R" dangling.pbm > /dev/null
cmp -s sub/made.pbm want.pbm && [ -L dangling.pbm ] && echo "dangling link: its target made"

mkfifo pipe.pbm pipe.trace
for kind in pbm trace; do
  cat pipe.$kind > got.$kind & reader=$!
  "$KA_XBM2" import "$R" pipe.$kind; echo "exit $?"
  wait $reader
  sed "s/pipe.trace/want.trace/" got.$kind | cmp -s - want.$kind && [ -p pipe.$kind ] &&
    echo "$kind: the reader got it whole; still a FIFO"
done

"$KA_XBM2" import "$R" /dev/null --device=pbm; echo "exit $?"
"$KA_XBM2" import "$R" /dev/full --device=pbm; echo "exit $?"
[ -c /dev/null ] && [ -c /dev/full ] && echo "devices kept"
"$KA_XBM2" import "$R" /dev/stdout --device=pbm 2>/dev/null | cmp -s - want.pbm && echo "standard output: the picture alone"
[ -L /dev/stdout ] && echo "/dev/stdout still a link"

for mode in 600 640 604; do
  echo old > kept.pbm
  chmod $mode kept.pbm
  "$KA_XBM2" import "$R" kept.pbm > /dev/null
  echo "mode $mode kept: $(stat -c %a kept.pbm)"
done
(umask 027; "$KA_XBM2" import "$R" new.pbm > /dev/null)
echo "new file under umask 027: $(stat -c %a new.pbm)"
ls -A . sub
