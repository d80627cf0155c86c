# Edits of a 100 MB file killed with SIGTERM and SIGKILL as soon as the new
# file is open beside it and once that has grown to a third and two thirds
# of the whole: afterwards the file is the old one or the whole edited one,
# with nothing beside it.
mkdir in out
for i in 1 2 3 4; do head -c 25000000 /dev/urandom > in/f$i.bin; done
"$KA_CFB" pack in old.cfb || exit 1
printf 'new' > src
cp old.cfb out/want.cfb
"$KA_CFB" put out/want.cfb f2.bin src || exit 1
size=$(stat -c %s out/want.cfb)
for sig in TERM KILL; do
  for third in 0 1 2; do
    cp old.cfb out/t.cfb
    python3 "$TOOLS/kill_at.py" $sig $((size * third / 3)) out "$KA_CFB" put out/t.cfb f2.bin src 2>/dev/null
    status=$?
    if cmp -s out/t.cfb out/want.cfb || cmp -s out/t.cfb old.cfb; then kept="old or whole new"; else kept=DAMAGED; fi
    beside=$(ls -A out | grep -v -x -e want.cfb -e t.cfb)
    [ $third = 0 ] && echo "SIG$sig at the start: exit $status"
    echo "SIG$sig at $third/3: $kept; beside it: ${beside:-nothing}"
  done
done
