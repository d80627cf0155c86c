#!/usr/bin/env bash
# Whole-process comparison of the stream layer with stdio on the same file,
# through dlopen: io_stream_host loads libka_xbm2.so as a host does and moves
# one file's bytes with tavRead / tavWrite, or with fgetc / fputc and
# fread / fwrite on a FILE (see stream_host.cc). For each work it prints the
# median time of both sides, the median of their ratios taken pair by pair
# (the two run in turn, A B A B ..., so that a drift of the machine's speed
# hits both), the goal, and what bounds the work on this machine:
#   - one call a byte: a loop of out-of-line calls of the same shape that do
#     the least a buffered byte needs, on a 12288-byte window read or written
#     with the same system calls as the stream's (the host's "window" side);
#   - 64 KiB calls: dd's page-cache copy of the same file with 64 KiB blocks
#     (for writes: dd writing 64 KiB blocks of zeros to a new file).
# Before timing, it checks that both sides read the same bytes and write the
# same file.
# Usage: [RUNS=15] [PIN=cpu] bench/io/compare.sh [BUILD_DIR] [MIB]
#   MIB: size of the byte works' file (default 64); the 64 KiB works use a
#   file eight times larger. PIN runs every command on that processor.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
mib=${2:-64}
runs=${RUNS:-15}
host=$build/bin/io_stream_host
lib=$build/lib/libka_xbm2.so
py=/usr/bin/python3
for need in "$host" "$lib" "$py" dd; do
  [ -e "$need" ] || command -v "$need" >/dev/null || { echo "missing: $need (build first)" >&2; exit 1; }
done
pin=()
if [ -n "${PIN:-}" ]; then
  command -v taskset >/dev/null || { echo "PIN needs taskset" >&2; exit 1; }
  pin=(taskset -c "$PIN")
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
big=$((mib * 8))
head -c $((mib << 20)) /dev/urandom >small
head -c $((big << 20)) /dev/urandom >large
cat small large >/dev/null # both in the page cache

# The sides must agree before they are timed.
for w in read-byte:small read-64k:large; do
  a=$("$host" "$lib" "${w%%:*}" stream "${w#*:}")
  b=$("$host" "$lib" "${w%%:*}" stdio "${w#*:}")
  [ "$a" = "$b" ] || { echo "${w%%:*}: the stream read $a, stdio $b" >&2; exit 1; }
done
for w in write-byte:$mib write-64k:$big; do
  "$host" "$lib" "${w%%:*}" stream out.a "${w#*:}" >/dev/null
  "$host" "$lib" "${w%%:*}" stdio out.b "${w#*:}" >/dev/null
  cmp -s out.a out.b || { echo "${w%%:*}: the files written differ" >&2; exit 1; }
done
rm -f out.a out.b

# Runs A, B and C (the bound) in turn, `runs` times after one warm-up, and
# prints the medians of A, B and C in seconds and the quartiles of A/B.
paired() {
  "$py" - "$runs" "$@" <<'PY'
import shlex, statistics, subprocess, sys, time
runs, cmds = int(sys.argv[1]), [shlex.split(c) for c in sys.argv[2:]]
def once(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t
for cmd in cmds:
    once(cmd)
times = [[] for _ in cmds]
for _ in range(runs):
    for i, cmd in enumerate(cmds):
        times[i].append(once(cmd))
ratios = sorted(a / b for a, b in zip(times[0], times[1]))
q = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else [ratios[0]] * 3
print(" ".join("%.4f" % statistics.median(t) for t in times), "%.3f %.3f %.3f" % (q[0], q[1], q[2]))
PY
}

p="${pin[*]}"
printf '%-24s %9s %9s %7s %15s %7s %9s  %s\n' work stream stdio ratio "(quartiles)" goal bound "bound's measure"
row() { # what goal bound-name stream-cmd stdio-cmd bound-cmd
  local what=$1 goal=$2 name=$3
  read -r ta tb tc q1 q2 q3 < <(paired "$4" "$5" "$6")
  printf '%-24s %8ss %8ss %7s %15s %7s %8ss  %s\n' "$what" "$ta" "$tb" "$q2" "($q1-$q3)" "$goal" "$tc" "$name"
}
row "read, 1 byte a call" "<= 1.0" "least calls, 12288-byte window" \
  "$p $host $lib read-byte stream small" "$p $host $lib read-byte stdio small" "$p $host $lib read-byte window small"
row "read, 64 KiB a call" "<= 1.1" "dd page-cache copy, bs=64k" \
  "$p $host $lib read-64k stream large" "$p $host $lib read-64k stdio large" "$p dd if=large of=/dev/null bs=64k"
row "write, 1 byte a call" "<= 1.0" "least calls, 12288-byte window" \
  "$p $host $lib write-byte stream out $mib" "$p $host $lib write-byte stdio out $mib" \
  "$p $host $lib write-byte window out $mib"
row "write, 64 KiB a call" "info" "dd writing zeros, bs=64k" \
  "$p $host $lib write-64k stream out $big" "$p $host $lib write-64k stdio out $big" \
  "$p dd if=/dev/zero of=out bs=64k count=$((big * 16)) status=none"
echo
echo "ratio: stream / stdio (fgetc, fread, fputc, fwrite), the median of $runs pairs; times are medians."
