# put and rm on a full disk (a small tmpfs; skipped where mounting is
# refused) fail with the system's reason and leave the file byte for byte
# as it was, with nothing beside it. Then the disk runs out at every point
# of a put and of an rm in turn (the free space grows a page at a time):
# each run either fails so or leaves the whole edited file. Last, a disk
# that runs out in the middle of a large stream's bytes.
cp "$CASES/../data/writer.doc" .
head -c 100000 /dev/urandom > big
"$KA_CFB" cat writer.doc WordDocument > word || exit 1
mkdir full
mount -t tmpfs -o size=12m tmpfs full 2>/dev/null || { echo "cannot mount a tmpfs here" >&2; exit 77; }
trap 'umount full' EXIT
cp writer.doc full/t.doc
head -c 13000000 /dev/zero > full/filler 2>/dev/null
"$KA_CFB" put full/t.doc Big big; echo "exit $?"
"$KA_CFB" rm full/t.doc WordDocument; echo "exit $?"
cmp writer.doc full/t.doc && echo "unchanged"
ls -A full

# One edit with `free` bytes left on the disk (the command is put or rm):
# "failed", "edited", or what went wrong.
edit_with_free() {
  local free=$1 command=$2; shift 2
  rm -f full/filler
  cp writer.doc full/t.doc
  local avail=$(( $(stat -f -c '%a * %S' full) ))
  [ $avail -gt $free ] && head -c $((avail - free)) /dev/zero > full/filler
  "$KA_CFB" $command full/t.doc "$@" 2> err
  local status=$?
  local beside=$(ls -A full | grep -v -x -e filler -e t.doc)
  if [ -n "$beside" ]; then
    echo "left beside it: $beside"
  elif [ $status = 1 ]; then
    cmp -s writer.doc full/t.doc && grep -q 'No space left on device' err && echo failed || echo "damaged: $(cat err)"
  elif [ $status = 0 ] && "$KA_CFB" cat full/t.doc WordDocument | cmp -s - word; then
    if [ $command = put ]; then "$KA_CFB" cat full/t.doc Big | cmp -s - big; else ! "$KA_CFB" cat full/t.doc 1Table 2>/dev/null; fi &&
      echo edited || echo "damaged: the edit is not in it"
  else
    echo "damaged: exit $status $(cat err)"
  fi
}
for pages in $(seq 0 40); do edit_with_free $((pages * 4096)) put Big big; done | sort -u | sed 's/^/put: /'
for pages in $(seq 0 6); do edit_with_free $((pages * 4096)) rm 1Table; done | sort -u | sed 's/^/rm: /'
rm full/filler
head -c 20000000 /dev/zero > huge
cp writer.doc full/t.doc
"$KA_CFB" put full/t.doc Huge huge; echo "exit $?"
cmp writer.doc full/t.doc && echo "unchanged"
ls -A full
