#!/usr/bin/env bash
# Whole-process comparison of writing one large stream through the library's
# exported functions, as a host does it: storage_write_host loads
# libka_xbm2.so with dlopen, opens a new compound file with tavOpen and
# writes a 256 MiB file into one stream with tavWrite in calls of 64 KiB,
# reading it in pieces of 1 MiB. Side by side in one run, on the same file:
#   - gsf createole (the same compound file, written by libgsf)
#   - cp --reflink=never, dd bs=128K and dd bs=1M of the file: a copy into
#     the page cache, the bound any writer of these bytes meets
# The commands alternate round by round, each after removing the last
# output; the ratios are the medians of the ratios within each round.
# Prints the medians, gsf / library, library / cp and library / dd.
#
#   bench/storage/write_api_compare.sh [build dir] [runs] [cpus]
#
# cpus, when given, is a taskset list (0,1 for two processors) that every
# command runs on. Needs gsf (libgsf-bin) and python3; the input is made in
# a temporary folder (about 800 MB with the outputs) removed at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
runs=${2:-11}
cpus=${3:-}
host=$build/bin/storage_write_host
lib=$build/lib/libka_xbm2.so
for tool in gsf python3 cp dd "$host"; do
    command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -f "$lib" ] || { echo "missing: $lib" >&2; exit 1; }
pin=()
if [ -n "$cpus" ]; then
    command -v taskset > /dev/null || { echo "missing: taskset" >&2; exit 1; }
    pin=(taskset -c "$cpus")
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ka_write_api.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
head -c $((256 << 20)) /dev/urandom > "$work/in/data.bin"
# The input's pages are written back before timing starts: writeback running
# under the first measurements would slow whichever tool comes first.
sync

python3 - "$runs" "$work" "$host" "$lib" "${pin[@]}" <<'PY'
import os, statistics, subprocess, sys, time
runs, work, host, lib, pin = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
src = os.path.join(work, "in", "data.bin")
out = os.path.join(work, "out")
cmds = {
    "library": [host, lib, src, out],
    "gsf": ["gsf", "createole", out, os.path.join(work, "in")],
    "cp": ["cp", "--reflink=never", src, out],
    "dd128K": ["dd", "if=" + src, "of=" + out, "bs=128K", "status=none"],
    "dd1M": ["dd", "if=" + src, "of=" + out, "bs=1M", "status=none"],
}
def once(cmd):
    if os.path.exists(out):
        os.remove(out)
    t = time.perf_counter()
    subprocess.run(pin + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t
for cmd in cmds.values():  # warm-up
    once(cmd)
rounds = [{name: once(cmd) for name, cmd in cmds.items()} for _ in range(runs)]
med = {name: statistics.median(r[name] for r in rounds) for name in cmds}
ratio = lambda a, b: statistics.median(r[a] / r[b] for r in rounds)
print("processors:   %s" % (" ".join(pin[2:]) or "all"))
print("library       %8.3f s   (tavWrite in 64 KiB calls, through dlopen)" % med["library"])
print("gsf createole %8.3f s" % med["gsf"])
print("cp            %8.3f s   (the bound: the file copied into the page cache)" % med["cp"])
print("dd bs=128K    %8.3f s" % med["dd128K"])
print("dd bs=1M      %8.3f s" % med["dd1M"])
print("gsf / library %6.2fx   (goal: at least 3)" % ratio("gsf", "library"))
print("library / cp  %6.2f    (goal: at most 1.5)" % ratio("library", "cp"))
print("library / dd  %6.2f    (bs=128K)" % ratio("library", "dd128K"))
PY
