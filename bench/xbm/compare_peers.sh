#!/usr/bin/env bash
# Whole-process comparison: importing a large XBM picture (8000 x 8000
# pixels by default, random, written by netpbm's pbmtoxbm) to PBM with
# ka-xbm2, against netpbm's xbmtopbm, ImageMagick's convert and Pillow on
# the same file, side by side in one run. Prints each program's median time
# and how many times slower than ka-xbm2 each peer is, and beside them what
# the machine's file I/O alone takes: reading the input (cat, and dd in the
# stream layer's 12288-byte pieces) and writing a file of the PBM's size (dd).
# Usage: [RUNS=5] bench/xbm/compare_peers.sh [BUILD_DIR] [SIZE]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
size=${2:-8000}
tool=$build/bin/ka-xbm2
[ -x "$tool" ] || { echo "no $tool: build first (cmake --build build)"; exit 1; }
for need in pbmnoise pbmtoxbm xbmtopbm; do
  command -v "$need" >/dev/null || { echo "$need is missing: run scripts/install-deps"; exit 1; }
done
runs=${RUNS:-5}
# The real ImageMagick, given room for a picture of this size through a
# policy file of its own (Debian's policy refuses it), and the system's
# Python, which has Pillow.
convert=/usr/bin/convert
python=/usr/bin/python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/magick"
cat >"$work/magick/policy.xml" <<'POLICY'
<policymap>
  <policy domain="resource" name="memory" value="4GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="disk" value="16GiB"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
</policymap>
POLICY
export MAGICK_CONFIGURE_PATH=$work/magick
pbmnoise -randomseed=1 "$size" "$size" >"$work/in.pbm"
pbmtoxbm "$work/in.pbm" >"$work/in.xbm"
echo "input: ${size} x ${size} pixels, $(stat -c %s "$work/in.xbm") bytes of XBM text"

names=(ka-xbm2 xbmtopbm)
cmds=("$tool -q import $work/in.xbm $work/out-ka.pbm"
      "xbmtopbm $work/in.xbm > $work/out-netpbm.pbm")
if [ -x "$convert" ]; then
  names+=(convert)
  cmds+=("$convert $work/in.xbm $work/out-im.pbm")
fi
if "$python" -c 'import PIL' 2>/dev/null; then
  names+=(Pillow)
  cmds+=("$python -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])' $work/in.xbm $work/out-pil.pbm")
fi

# Every program must really convert the file before it is timed.
for i in "${!cmds[@]}"; do
  bash -c "${cmds[$i]}" >/dev/null 2>&1 || { echo "${names[$i]} failed on the input"; exit 1; }
done
cmp -s "$work/out-ka.pbm" "$work/out-netpbm.pbm" || { echo "ka-xbm2 and xbmtopbm disagree"; exit 1; }

# The bounds: no import can take less than reading its input and writing its
# output. They are timed with the programs but are not peers.
peers=${#cmds[@]}
pbm_size=$(stat -c %s "$work/out-ka.pbm")
names+=("read:cat" "read:12288" "write:dd")
cmds+=("cat $work/in.xbm > /dev/null"
       "dd if=$work/in.xbm of=/dev/null bs=12288 2>/dev/null"
       "dd if=/dev/zero of=$work/out-dd.pbm bs=$pbm_size count=1 2>/dev/null")

times=()
if command -v hyperfine >/dev/null; then
  args=()
  for i in "${!cmds[@]}"; do args+=(-n "${names[$i]}" "${cmds[$i]}"); done
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/times.json" --style basic "${args[@]}" >/dev/null
  mapfile -t times < <("$python" -c '
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("%.6f" % r["median"])' "$work/times.json")
else
  # Without hyperfine: the best of the runs, measured with /usr/bin/time.
  for i in "${!cmds[@]}"; do
    best=
    for _ in $(seq 1 "$runs"); do
      t=$( { /usr/bin/time -f %e bash -c "${cmds[$i]}" >/dev/null 2>/dev/null; } 2>&1 | tail -1)
      if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a<b)}'; then best=$t; fi
    done
    times+=("$best")
  done
fi

ours=${times[0]}
printf '%-10s %10s %12s\n' program seconds "x ka-xbm2"
fastest=
for i in "${!names[@]}"; do
  [ "$i" -eq "$peers" ] && echo "bounds (file I/O alone):"
  ratio=$(awk -v t="${times[$i]}" -v o="$ours" 'BEGIN{printf "%.2f", t/o}')
  printf '%-10s %10.4f %12s\n' "${names[$i]}" "${times[$i]}" "$ratio"
  if [ "$i" -gt 0 ] && [ "$i" -lt "$peers" ] && { [ -z "$fastest" ] || awk -v a="${times[$i]}" -v b="$fastest" 'BEGIN{exit !(a<b)}'; }; then
    fastest=${times[$i]}
  fi
done
[ -n "$fastest" ] && awk -v f="$fastest" -v o="$ours" \
  'BEGIN{printf "fastest peer / ka-xbm2 = %.2f (goal: at least 3)\n", f/o}'
