# Packs of a 100 MB folder killed with SIGTERM and SIGKILL at several
# moments: as soon as the unnamed output file is open, and once it has grown
# to a third and two thirds of the whole. Afterwards nothing stands beside
# the output, and its name holds the old file or the whole new one.
mkdir in
for i in 1 2 3 4; do head -c 25000000 /dev/urandom > in/f$i.bin; done
mkdir out
"$KA_CFB" pack in out/want.cfb || exit 1
size=$(stat -c %s out/want.cfb)
for sig in TERM KILL; do
  for third in 0 1 2; do
    echo old > out/t.cfb
    python3 "$TOOLS/kill_at.py" $sig $((size * third / 3)) out "$KA_CFB" pack in out/t.cfb 2>/dev/null
    status=$?
    if cmp -s out/t.cfb out/want.cfb || [ "$(cat out/t.cfb)" = old ]; then kept="old or whole new"; else kept=DAMAGED; fi
    beside=$(ls -A out | grep -v -x -e want.cfb -e t.cfb)
    [ $third = 0 ] && echo "SIG$sig at the start: exit $status"
    echo "SIG$sig at $third/3: $kept; beside it: ${beside:-nothing}"
  done
done
