# A Ctrl-C while the finished picture is being written, when the filter no
# longer asks whether to stop: the import runs to its end, then the host
# puts back the file that stood under the output name (its bytes, mode and
# time), says that nothing was written, and leaves nothing beside it.
mkdir own && cd own # a folder whose listing shows only what the case made
python3 "$CASES/../big_xbm.py" big.xbm
printf 'old picture\n' > out.png
chmod 604 out.png
touch -d '2001-02-03 04:05:06' out.png
python3 "$CASES/../kill_at.py" INT 1 . "$KA_XBM2" -q import big.xbm out.png; echo "exit $?"
echo "$(cat out.png), mode $(stat -c %a out.png), from $(date -r out.png '+%F %T')"
ls -A
