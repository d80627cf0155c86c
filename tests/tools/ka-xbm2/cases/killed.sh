# Imports of an 8000 x 8000 picture killed with SIGTERM and SIGKILL at
# several moments: as soon as the output library has its unnamed file open
# (while the rows are decoded), and once a third and two thirds of the
# picture are in it. Afterwards nothing stands beside the output, and the
# output name holds the old file or the whole new picture. The one state
# allowed besides: a SIGKILL that comes late, as the new file is put in
# place, and lands between its link beside the old file and the rename
# over it, leaves that link, holding the whole new picture, with the old
# file still under the name. That state, and only that, counts as nothing
# beside the output, so that what the case prints does not hang on when
# the signal came.
mkdir own && cd own # a folder whose listing shows only what the case made
python3 "$TOOLS/big_xbm.py" big.xbm
for kind in png pbm; do
  "$KA_XBM2" -q import big.xbm want.$kind > /dev/null
  size=$(stat -c %s want.$kind)
  for sig in TERM KILL; do
    for third in 0 1 2; do
      echo old > out.$kind
      python3 "$TOOLS/kill_at.py" $sig $((size * third / 3)) . "$KA_XBM2" -q import big.xbm out.$kind > /dev/null 2>&1
      status=$?
      if cmp -s out.$kind want.$kind || [ "$(cat out.$kind)" = old ]; then kept="old or whole new"; else kept=DAMAGED; fi
      beside=$(ls -A | grep -v -x -e big.xbm -e want.$kind -e out.$kind)
      if [ $sig = KILL ] && [[ $beside == .out.$kind.*.tmp ]] && [ "$(cat out.$kind)" = old ] &&
        cmp -s "$beside" want.$kind; then
        rm "$beside"
        beside=
      fi
      # Killed while decoding, the import cannot have finished.
      [ $third = 0 ] && echo "$kind, SIG$sig while decoding: exit $status"
      echo "$kind, SIG$sig at $third/3: $kept; beside it: ${beside:-nothing}"
    done
  done
  rm want.$kind out.$kind
done
