#!/usr/bin/env bash
# Interoperability: XBM files that this project did not write, decoded by
# the filter (through ka-xbm2 to PBM) and by netpbm's xbmtopbm, must agree
# pixel for pixel. The files are the bitmaps of Debian's xbitmaps package
# and files written by netpbm's pbmtoxbm, in X11 and X10 form, from random
# pictures of odd sizes. Pixels are compared in plain PBM form, so that the
# padding bits at the end of a row do not count.
# Usage: interop_netpbm.sh KA_XBM2
set -uo pipefail
tool=$1
bitmaps=/usr/include/X11/bitmaps
for need in xbmtopbm pbmtoxbm pbmnoise pnmtoplainpnm; do
  command -v "$need" >/dev/null || { echo "$need is missing: run scripts/install-deps (netpbm)"; exit 1; }
done
[ -d "$bitmaps" ] || { echo "$bitmaps is missing: run scripts/install-deps (xbitmaps)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
checked=0
failed=0

compare() { # compare NAME XBM_FILE
  local name=$1 file=$2
  if ! "$tool" -q import "$file" "$work/ours.pbm" >/dev/null; then
    echo "FAIL $name: ka-xbm2 could not import it"
    failed=$((failed + 1))
    return
  fi
  xbmtopbm "$file" | pnmtoplainpnm >"$work/want.txt"
  pnmtoplainpnm "$work/ours.pbm" >"$work/got.txt"
  if ! cmp -s "$work/want.txt" "$work/got.txt"; then
    echo "FAIL $name: pixels differ from xbmtopbm"
    failed=$((failed + 1))
  fi
  checked=$((checked + 1))
}

for f in "$bitmaps"/*; do
  [ -f "$f" ] || continue
  # Each of these files holds one XBM picture; a few hold two (picture and
  # mask), which xbmtopbm reads no better than the first of.
  grep -q '_bits' "$f" || continue
  compare "xbitmaps/$(basename "$f")" "$f"
done

seed=1
for size in 1x1 3x5 7x13 9x2 15x15 17x3 31x9 33x33 63x5 65x7 127x3 129x129 255x1 1x255 1001x3 2047x2; do
  w=${size%x*}
  h=${size#*x}
  pbmnoise -randomseed=$seed "$w" "$h" >"$work/noise.pbm"
  seed=$((seed + 1))
  pbmtoxbm "$work/noise.pbm" >"$work/noise-x11.xbm"
  compare "pbmtoxbm $size" "$work/noise-x11.xbm"
  pbmtoxbm -x10 "$work/noise.pbm" >"$work/noise-x10.xbm"
  compare "pbmtoxbm -x10 $size" "$work/noise-x10.xbm"
done

echo "$checked files compared with xbmtopbm, $failed different"
[ "$failed" -eq 0 ] && [ "$checked" -gt 0 ]
