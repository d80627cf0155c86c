# A Ctrl-C while the finished picture is being written, when the filter no
# longer asks whether to stop: the import runs to its end, then the host
# takes it back and says that nothing was written. The file that stood under
# the output name is put back (its bytes, mode and time), also through a
# link, which stays; a new file is removed. Nothing is left beside.
mkdir own && cd own # a folder whose listing shows only what the case made
python3 "$TOOLS/big_xbm.py" big.xbm
printf 'old picture\n' > old.png
chmod 604 old.png
touch -d '2001-02-03 04:05:06' old.png
ln -s old.png link.png
for out in old.png link.png new.png; do
  python3 "$TOOLS/kill_at.py" INT 1 . "$KA_XBM2" -q import big.xbm $out; echo "$out: exit $?"
done
echo "$(cat old.png), mode $(stat -c %a old.png), from $(date -r old.png '+%F %T')"
[ -L link.png ] && echo "link kept"
ls -A
