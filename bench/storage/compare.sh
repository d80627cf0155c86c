#!/usr/bin/env bash
# Whole-process comparison of ka-cfb (the library's compound-file reader)
# with 7-Zip, libgsf's gsf and Python's olefile, side by side in one run, on
# files made now:
#   1. one 256 MiB stream (written by gsf createole) to /dev/null;
#   2. the same at 512 MiB, to show that reading scales linearly;
#   3. opening and reading every stream of a 50,000-stream file.
# Prints each time and the ratios. Needs gsf (libgsf-bin), 7zz (7zip),
# python3-olefile; uses hyperfine when installed.
# Usage: bench/storage/compare.sh [BUILD_DIR] [STREAMS]   (STREAMS: 50000)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
streams=${2:-50000}
tool=$build/bin/ka-cfb
py=/usr/bin/python3
for need in gsf 7zz "$py" "$tool"; do
  command -v "$need" >/dev/null || { echo "missing: $need" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Mean wall time in seconds of a command run `runs` times (after one warm-up;
# a single run has none), its output discarded.
measure() {
  local runs=$1; shift
  if [ "$runs" -gt 1 ] && command -v hyperfine >/dev/null; then
    hyperfine -N --warmup 1 --runs "$runs" --export-json t.json "$*" >/dev/null 2>&1
    "$py" -c 'import json; print("%.4f" % json.load(open("t.json"))["results"][0]["mean"])'
  else
    "$py" - "$runs" "$@" <<'PY'
import subprocess, sys, time
runs, cmd = int(sys.argv[1]), sys.argv[2:]
if runs > 1:
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
times = []
for _ in range(runs):
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    times.append(time.perf_counter() - t)
print("%.4f" % (sum(times) / len(times)))
PY
  fi
}
ratio() { "$py" -c "print('%.2f' % ($1 / $2))"; }

cat > olefile_cat.py <<'PY'
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
out = sys.stdout.buffer
for name in sys.argv[2:]:
    out.write(ole.openstream(name).read())
PY
cat > olefile_all.py <<'PY'
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
total = 0
for entry in ole.listdir():
    total += len(ole.openstream(entry).read())
print(total)
PY

declare -A t
for mib in 256 512; do
  head -c $((mib << 20)) /dev/urandom > "s$mib"
  gsf createole "big$mib.cfb" "s$mib" >/dev/null
  rm "s$mib"
  t[ka$mib]=$(measure 10 "$tool" cat "big$mib.cfb" "s$mib")
  t[7z$mib]=$(measure 10 7zz e -so "big$mib.cfb" "s$mib")
  t[gsf$mib]=$(measure 5 gsf cat "big$mib.cfb" "s$mib")
  t[ole$mib]=$(measure 3 "$py" olefile_cat.py "big$mib.cfb" "s$mib")
  echo "$mib MiB stream to /dev/null: ka-cfb ${t[ka$mib]} s, 7zz ${t[7z$mib]} s, gsf ${t[gsf$mib]} s, olefile ${t[ole$mib]} s"
  rm "big$mib.cfb"
done

"$py" "$top/bench/storage/make_many.py" "$streams" many.cfb
seq -f 's%g' 1 "$streams" > names.txt
mapfile -t names < names.txt
t[kaMany]=$(measure 5 "$tool" cat many.cfb "${names[@]}")
t[gsfMany]=$(measure 1 gsf cat many.cfb "${names[@]}")
t[oleMany]=$(measure 1 "$py" olefile_all.py many.cfb)
echo "every stream of a $streams-stream file: ka-cfb ${t[kaMany]} s, gsf ${t[gsfMany]} s, olefile ${t[oleMany]} s"

echo
echo "ratios (above 1: ka-cfb is faster)"
echo "  256 MiB, 7zz / ka-cfb:      $(ratio "${t[7z256]}" "${t[ka256]}")   (goal: at least 1)"
echo "  256 MiB, gsf / ka-cfb:      $(ratio "${t[gsf256]}" "${t[ka256]}")   (goal: at least 4)"
echo "  256 MiB, olefile / ka-cfb:  $(ratio "${t[ole256]}" "${t[ka256]}")"
echo "  512 MiB, 7zz / ka-cfb:      $(ratio "${t[7z512]}" "${t[ka512]}")"
echo "  ka-cfb 512 MiB / 256 MiB:   $(ratio "${t[ka512]}" "${t[ka256]}")   (goal: at most 2.1)"
echo "  $streams streams, gsf / ka-cfb:     $(ratio "${t[gsfMany]}" "${t[kaMany]}")"
echo "  $streams streams, olefile / ka-cfb: $(ratio "${t[oleMany]}" "${t[kaMany]}")"
