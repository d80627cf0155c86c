#!/usr/bin/env bash
# Whole-process comparison of ka-xbm2's three input routes on the same
# pictures: the filter opening the file by name (--input=file), reading a
# memory block (--input=memory) and reading through the host's I/O routine
# (--input=hook). Two inputs:
#   - a SIZE x SIZE random picture (default 8000) written by netpbm's
#     pbmtoxbm, the whole file read;
#   - a short file (under 100 bytes) that declares the same size but holds
#     four data bytes, so that nearly every row meets the end of the input.
# Prints each route's median time and the ratios hook / file on the whole
# picture (goal: at most 2) and hook / memory on the short file (goal: at
# most 3). Every route must write the same PBM before it is timed.
# Usage: [RUNS=10] bench/xbm/compare_inputs.sh [BUILD_DIR] [SIZE]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
size=${2:-8000}
tool=$build/bin/ka-xbm2
[ -x "$tool" ] || { echo "no $tool: build first (cmake --build build)"; exit 1; }
for need in pbmnoise pbmtoxbm; do
  command -v "$need" >/dev/null || { echo "$need is missing: run scripts/install-deps"; exit 1; }
done
runs=${RUNS:-10}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pbmnoise -randomseed=1 "$size" "$size" >"$work/in.pbm"
pbmtoxbm "$work/in.pbm" >"$work/whole.xbm"
printf '#define s_width %d\n#define s_height %d\nstatic char s_bits[] = {\n0xff, 0x00, 0x13, 0x55 };\n' \
  "$size" "$size" >"$work/short.xbm"
echo "whole: ${size} x ${size} pixels, $(stat -c %s "$work/whole.xbm") bytes of XBM text"
echo "short: ${size} x ${size} pixels declared, $(stat -c %s "$work/short.xbm") bytes"

routes=(file memory hook)
for input in whole short; do
  for r in "${routes[@]}"; do
    "$tool" -q --input="$r" import "$work/$input.xbm" "$work/$input-$r.pbm" >/dev/null
  done
  for r in memory hook; do
    cmp -s "$work/$input-file.pbm" "$work/$input-$r.pbm" || { echo "$input: --input=$r draws another picture"; exit 1; }
  done
done

# Median seconds of each route on one input, in the order of routes.
median_times() {
  local input=$1 out=() r
  if command -v hyperfine >/dev/null; then
    local args=()
    for r in "${routes[@]}"; do
      args+=(-n "$r" "$tool -q --input=$r import $work/$input.xbm $work/$input-$r.pbm")
    done
    hyperfine --warmup 2 --runs "$runs" --export-json "$work/$input.json" --style basic "${args[@]}" >/dev/null
    python3 -c '
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("%.6f" % r["median"])' "$work/$input.json"
  else
    # Without hyperfine: the median of the runs, measured with /usr/bin/time.
    for r in "${routes[@]}"; do
      for _ in $(seq 1 "$runs"); do
        { /usr/bin/time -f %e "$tool" -q --input="$r" import "$work/$input.xbm" "$work/$input-$r.pbm" \
            >/dev/null 2>/dev/null; } 2>&1 | tail -1
      done | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'
    done
  fi
}

for input in whole short; do
  mapfile -t t < <(median_times "$input")
  printf '%s:' "$input"
  for i in "${!routes[@]}"; do printf '  %s %.4f s' "${routes[$i]}" "${t[$i]}"; done
  echo
  if [ "$input" = whole ]; then
    awk -v h="${t[2]}" -v f="${t[0]}" 'BEGIN{printf "  hook / file = %.2f (goal: at most 2)\n", h/f}'
  else
    awk -v h="${t[2]}" -v m="${t[1]}" 'BEGIN{printf "  hook / memory = %.2f (goal: at most 3)\n", h/m}'
  fi
done
