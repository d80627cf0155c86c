# pack's output as a user may name it. A symlink is followed to its target,
# which is replaced while the link stays; a replaced file keeps its mode.
# /dev/null takes the file; /dev/full fails it; a FIFO cannot take a file
# that is written out of order: pack fails. None of those is replaced or
# removed, and nothing is left beside any output.
mkdir own && cd own # a folder whose listing shows only what the case made
mkdir in sub
head -c 20000 /dev/urandom > in/data.bin
"$KA_CFB" pack in want.cfb || exit 1
echo old > sub/target.cfb
ln -s sub/target.cfb link.cfb
"$KA_CFB" pack in link.cfb; echo "exit $?"
cmp -s sub/target.cfb want.cfb && [ -L link.cfb ] && echo "target replaced, link kept"
for mode in 600 640; do
  echo old > kept.cfb
  chmod $mode kept.cfb
  "$KA_CFB" pack in kept.cfb
  echo "mode $mode kept: $(stat -c %a kept.cfb)"
done
"$KA_CFB" pack in /dev/null; echo "exit $?"
"$KA_CFB" pack in /dev/full; echo "exit $?"
mkfifo pipe.cfb
cat pipe.cfb > /dev/null &
"$KA_CFB" pack in pipe.cfb; echo "exit $?"
wait
[ -c /dev/null ] && [ -c /dev/full ] && [ -p pipe.cfb ] && echo "devices and FIFO kept"
ls -A . sub
