#!/usr/bin/env bash
# Whole-process comparison of compound-file writing, side by side in one run:
#   1. a folder with one 256 MiB file: ka-cfb pack against gsf createole,
#      and against cp --reflink=never of the file (the bound: one copy of
#      the bytes into the page cache)
#   2. a folder with 50,000 small files: ka-cfb pack against gsf createole
#   3. ka-cfb pack of a 512 MiB file against the 256 MiB one (linear scaling)
# Prints the ratios (gsf time / ka-cfb time, ka-cfb time / cp time, and
# time(512 MiB) / time(256 MiB)). The large-file runs alternate between the
# commands (see below).
#
#   bench/storage/write_compare.sh [path/to/ka-cfb] [runs] [cpus]
#
# cpus, when given, is a taskset list (0,1 for two processors) that every
# command runs on. Needs hyperfine, gsf (libgsf-bin) and python3. Inputs are
# made in a temporary folder (about 1.2 GB) that is removed at the end;
# every run writes a fresh output file (the old one is removed before each
# run).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
kacfb=${1:-$top/build/bin/ka-cfb}
runs=${2:-5}
cpus=${3:-}
for tool in hyperfine gsf python3 cp "$kacfb"; do
    command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }
done
pin=""
if [ -n "$cpus" ]; then
    command -v taskset > /dev/null || { echo "missing: taskset" >&2; exit 1; }
    pin="taskset -c $cpus "
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ka_write_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/big256" "$work/big512" "$work/many"
head -c $((256 << 20)) /dev/urandom > "$work/big256/data.bin"
head -c $((512 << 20)) /dev/urandom > "$work/big512/data.bin"
python3 - "$work/many" <<'PY'
import os, sys
top = sys.argv[1]
rnd = os.urandom(4096)
for i in range(50000):
    n = 100 + (i * 7919) % 3900        # 100 to 3999 bytes: mini-stream streams
    with open(os.path.join(top, "f%05d.dat" % i), "wb") as f:
        f.write(rnd[:n])
PY
out="$work/out.cfb"
# The inputs' pages are written back before timing starts: writeback running
# under the first measurements would slow whichever tool comes first.
sync

measure() { # name runs command...
    local name=$1 n=$2
    shift 2
    hyperfine --style basic --warmup 1 --runs "$n" --prepare "rm -f '$out'" \
        --export-json "$work/$name.json" "$@" > /dev/null
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$work/$name.json"
}

# The large-file runs alternate (ka-cfb 256 MiB, gsf 256 MiB, ka-cfb 512 MiB,
# cp 256 MiB, then again), each after removing the last output, so that the
# machine's drift during the run falls on all of them alike; medians are
# taken, and the ratios are the medians of the ratios within each round.
read -r t_ka256 t_gsf256 t_ka512 t_cp256 r_gsf256 r_scale r_cp256 < <(python3 - "$runs" "$out" \
    "${pin}$kacfb pack $work/big256 $out" "${pin}gsf createole $out $work/big256" \
    "${pin}$kacfb pack $work/big512 $out" "${pin}cp --reflink=never $work/big256/data.bin $out" <<'PY'
import os, shlex, statistics, subprocess, sys, time
runs, out, cmds = int(sys.argv[1]), sys.argv[2], [shlex.split(c) for c in sys.argv[3:]]
def once(cmd):
    if os.path.exists(out):
        os.remove(out)
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t
for cmd in cmds:  # warm-up
    once(cmd)
rounds = [[once(cmd) for cmd in cmds] for _ in range(runs)]
med = [statistics.median(r[i] for r in rounds) for i in range(4)]
ratio = lambda a, b: statistics.median(r[a] / r[b] for r in rounds)
print(*med, ratio(1, 0), ratio(2, 0), ratio(0, 3))
PY
)
t_kamany=$(measure kamany "$runs" "${pin}'$kacfb' pack '$work/many' '$out'")
# gsf takes about a minute on 50,000 files: one measured run.
t_gsfmany=$(hyperfine --style basic --runs 1 --prepare "rm -f '$out'" --export-json "$work/gsfmany.json" \
    "${pin}gsf createole '$out' '$work/many'" > /dev/null &&
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$work/gsfmany.json")

python3 - "${cpus:-all}" "$t_ka256" "$t_gsf256" "$t_ka512" "$t_cp256" "$r_gsf256" "$r_scale" "$r_cp256" \
    "$t_kamany" "$t_gsfmany" <<'PY'
import sys
cpus = sys.argv[1]
ka256, gsf256, ka512, cp256, r256, rscale, rcp, kamany, gsfmany = map(float, sys.argv[2:])
print("processors:          %s" % cpus)
print("one 256 MiB file:    ka-cfb pack %8.3f s   gsf createole %8.3f s   ratio %.2fx" % (ka256, gsf256, r256))
print("                     cp %8.3f s (the bound)   ka-cfb pack / cp %.2f (goal: at most 1.3)" % (cp256, rcp))
print("50,000 small files:  ka-cfb pack %8.3f s   gsf createole %8.3f s   ratio %.2fx" % (kamany, gsfmany, gsfmany / kamany))
print("scaling:             512 MiB %8.3f s / 256 MiB %8.3f s = %.2f" % (ka512, ka256, rscale))
PY
