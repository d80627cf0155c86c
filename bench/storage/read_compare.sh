#!/usr/bin/env bash
# Whole-process comparison of reading a stream inside a compound file the
# way a host of the library does (storage_dlopen_read: dlopen, tavOpen,
# tavOpenStorage, tavOpenStream, then tavRead in calls of 4096 bytes until
# it returns 0) with 7-Zip extracting the same stream to /dev/null
# (`7zz e -so`), side by side in one hyperfine run, on a 256 MiB and a
# 512 MiB stream written by `gsf createole`. Two bounds: dd copying the
# whole container file to /dev/null in 1 MiB blocks (the page cache's
# speed), and storage_read_bound reading as many bytes of the container in
# 4096-byte calls with the least work the call shape needs (read_bound.cc:
# a 256 KiB read-ahead, a 12288-byte window, the length asked before each
# window is served from bytes read ahead, a copy into the window and one
# out of it, no compound file). Every command runs with
# the container in the page cache: each file, once written, is dropped from
# the cache and read back (so that both files are cached as a read from the
# disk leaves them, not as the writer left them), and each run is prepared
# by reading the file with cat. Prints the medians and the ratios.
# Needs hyperfine, gsf (libgsf-bin), 7zz (7zip) and dd.
# Usage: bench/storage/read_compare.sh [BUILD_DIR] [ROUNDS]   (ROUNDS: 7)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
rounds=${2:-7}
lib=$build/lib/libka_xbm2.so
host=$build/bin/storage_dlopen_read
bound=$build/bin/storage_read_bound
for need in hyperfine gsf 7zz dd python3 "$host" "$bound"; do
  command -v "$need" >/dev/null || { echo "missing: $need" >&2; exit 1; }
done
[ -f "$lib" ] || { echo "missing: $lib" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

for mib in 256 512; do
  head -c $((mib << 20)) /dev/urandom > "s$mib"
  gsf createole "big$mib.cfb" "s$mib" >/dev/null 2>&1
  rm "s$mib"
  python3 -c 'import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
os.fsync(fd)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)' "big$mib.cfb"
  cat "big$mib.cfb" >/dev/null
  # The host reads the whole stream: check the count once.
  got=$("$host" "$lib" "big$mib.cfb" "s$mib")
  [ "$got" = $((mib << 20)) ] || { echo "the host read $got bytes of s$mib" >&2; exit 1; }
done

# Rounds of hyperfine runs over all eight commands: the machine's drift from
# one round to the next falls on every command alike, and each ratio is the
# median of the ratios within the rounds.
for round in $(seq 1 "$rounds"); do
  hyperfine -N --warmup 1 --runs 3 --export-json "round$round.json" \
    --command-name ka256 --prepare 'cat big256.cfb' "$host $lib big256.cfb s256" \
    --command-name 7zz256 --prepare 'cat big256.cfb' '7zz e -so big256.cfb s256' \
    --command-name dd256 --prepare 'cat big256.cfb' 'dd if=big256.cfb of=/dev/null bs=1M' \
    --command-name least256 --prepare 'cat big256.cfb' "$bound big256.cfb $((256 << 20))" \
    --command-name ka512 --prepare 'cat big512.cfb' "$host $lib big512.cfb s512" \
    --command-name 7zz512 --prepare 'cat big512.cfb' '7zz e -so big512.cfb s512' \
    --command-name dd512 --prepare 'cat big512.cfb' 'dd if=big512.cfb of=/dev/null bs=1M' \
    --command-name least512 --prepare 'cat big512.cfb' "$bound big512.cfb $((512 << 20))" \
    >/dev/null 2>&1 || { echo "hyperfine failed" >&2; exit 1; }
done

python3 - round*.json <<'PY'
import json, statistics, sys
rounds = [{r["command"]: r["median"] for r in json.load(open(f))["results"]} for f in sys.argv[1:]]
med = lambda f: statistics.median(f(r) for r in rounds)
for mib in (256, 512):
    print("%d MiB stream, medians: tavRead(4096) through dlopen %.4f s, 7zz e -so %.4f s, "
          "least work of the calls (bound) %.4f s, dd (bound) %.4f s"
          % (mib, med(lambda r: r["ka%d" % mib]), med(lambda r: r["7zz%d" % mib]),
             med(lambda r: r["least%d" % mib]), med(lambda r: r["dd%d" % mib])))
print()
print("ratios (medians of %d rounds)" % len(rounds))
print("  256 MiB, ka / 7zz:        %.2f   (goal: at most 1)" % med(lambda r: r["ka256"] / r["7zz256"]))
print("  512 MiB, ka / 7zz:        %.2f" % med(lambda r: r["ka512"] / r["7zz512"]))
print("  256 MiB, ka / least work: %.2f   (the bound is 1)" % med(lambda r: r["ka256"] / r["least256"]))
print("  256 MiB, least work / 7zz: %.2f  (the calls' own floor against 7zz)"
      % med(lambda r: r["least256"] / r["7zz256"]))
print("  256 MiB, ka / dd:         %.2f   (the bound is 1)" % med(lambda r: r["ka256"] / r["dd256"]))
print("  ka 512 MiB / 256 MiB:     %.2f   (goal: at most 2.1)" % med(lambda r: r["ka512"] / r["ka256"]))
print("  7zz 512 MiB / 256 MiB:    %.2f" % med(lambda r: r["7zz512"] / r["7zz256"]))
print("  dd 512 MiB / 256 MiB:     %.2f" % med(lambda r: r["dd512"] / r["dd256"]))
PY
