#!/usr/bin/env bash
# Whole-process timing of creating many streams through the library's
# exported functions (storage_create_files: one stream per file of a folder,
# created in sorted name order, ascending or descending), side by side in
# one run:
#   1. 12,500 and 50,000 streams of 16 bytes with generated names (no input
#      files), ascending and descending: time(50,000) / time(12,500) for each
#      order (linear creation gives about 4)
#   2. the same with the streams read from 12,500 and 50,000 files, and
#      `cat` of those files, the bound the file system sets
#   3. the 50,000 files against gsf createole on the same folder
#
#   bench/storage/create_compare.sh [build dir] [runs]
#
# Needs hyperfine, gsf (libgsf-bin) and python3. Inputs (about 100 MB) are
# made in a temporary folder removed at the end; every run writes a fresh
# output file.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
runs=${2:-5}
create=$build/bin/storage_create_files
for tool in hyperfine gsf python3 "$create"; do
    command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ka_create_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/f12500" "$work/f50000"
python3 - "$work" <<'PY'
import os, sys
top = sys.argv[1]
rnd = os.urandom(4096)
for i in range(50000):
    n = 100 + (i * 7919) % 3900        # 100 to 3999 bytes: mini-stream streams
    for folder in (["f12500"] if i < 12500 else []) + ["f50000"]:
        with open(os.path.join(top, folder, "f%05d" % i), "wb") as f:
            f.write(rnd[:n])
PY
out="$work/out.cfb"
sync

mean() { # name runs command...
    local name=$1 n=$2
    shift 2
    hyperfine --style basic --warmup 1 --runs "$n" --prepare "rm -f '$out'" \
        --export-json "$work/$name.json" "$@" > /dev/null
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$work/$name.json"
}

n12=$(mean n12 "$runs" "'$create' -n 12500 '$out'")
n50=$(mean n50 "$runs" "'$create' -n 50000 '$out'")
m12=$(mean m12 "$runs" "'$create' -n 12500 '$out' descending")
m50=$(mean m50 "$runs" "'$create' -n 50000 '$out' descending")
c12=$(mean c12 "$runs" "sh -c 'find $work/f12500 -type f -exec cat {} + > /dev/null'")
c50=$(mean c50 "$runs" "sh -c 'find $work/f50000 -type f -exec cat {} + > /dev/null'")
a12=$(mean a12 "$runs" "'$create' '$work/f12500' '$out'")
a50=$(mean a50 "$runs" "'$create' '$work/f50000' '$out'")
d12=$(mean d12 "$runs" "'$create' '$work/f12500' '$out' descending")
d50=$(mean d50 "$runs" "'$create' '$work/f50000' '$out' descending")
# gsf takes about a minute on 50,000 files: one measured run.
g50=$(hyperfine --style basic --runs 1 --prepare "rm -f '$out'" --export-json "$work/g50.json" \
    "gsf createole '$out' '$work/f50000'" > /dev/null &&
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$work/g50.json")

python3 - "$n12" "$n50" "$m12" "$m50" "$c12" "$c50" "$a12" "$a50" "$d12" "$d50" "$g50" <<'PY'
import sys
n12, n50, m12, m50, c12, c50, a12, a50, d12, d50, g50 = map(float, sys.argv[1:])
print("generated, ascending:   12,500 %7.3f s   50,000 %7.3f s   ratio %.2f" % (n12, n50, n50 / n12))
print("generated, descending:  12,500 %7.3f s   50,000 %7.3f s   ratio %.2f" % (m12, m50, m50 / m12))
print("cat of the files:       12,500 %7.3f s   50,000 %7.3f s   ratio %.2f" % (c12, c50, c50 / c12))
print("files, ascending:       12,500 %7.3f s   50,000 %7.3f s   ratio %.2f" % (a12, a50, a50 / a12))
print("files, descending:      12,500 %7.3f s   50,000 %7.3f s   ratio %.2f" % (d12, d50, d50 / d12))
print("50,000 files: gsf createole %7.2f s   ascending %.1fx   descending %.1fx" % (g50, g50 / a50, g50 / d50))
PY
