# A full disk is named as such, whatever the device, and the output library
# (libpng included) prints nothing of its own; nothing is left on the disk.
# The disk is a small tmpfs, filled up; the case is skipped where mounting
# is refused.
mkdir full
mount -t tmpfs -o size=256k tmpfs full 2>/dev/null || { echo "cannot mount a tmpfs here" >&2; exit 77; }
trap 'umount full' EXIT
# Noise, so that the PNG is larger than any buffer on the way.
python3 -c '
import random
r = random.Random(3)
print("#define n_width 512\n#define n_height 512\nstatic char n_bits[] = {")
for y in range(512):
    print(",".join("0x%02x" % r.randrange(256) for _ in range(64)) + ",")
print("};")' > noise.xbm
head -c 300000 /dev/zero > full/filler 2>/dev/null
for out in full/out.png full/out.pbm full/out.trace; do
  "$KA_XBM2" import noise.xbm $out; echo "exit $?"
done
"$KA_XBM2" import noise.xbm - --device=pbm > full/stdout.pbm; echo "exit $?"
rm full/stdout.pbm
ls full
