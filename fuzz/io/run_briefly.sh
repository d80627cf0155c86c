#!/bin/sh
# Runs each stream fuzz target for a short while (default 60 seconds) from
# its seed corpus and fails on the first finding.
#   fuzz/io/run_briefly.sh <fuzz-build-dir> [seconds]
# The build dir is one configured with -DKA_FUZZ=ON and CC=clang CXX=clang++.
set -eu
build=${1:?usage: run_briefly.sh <fuzz-build-dir> [seconds]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in io_struct_fuzzer io_lines_fuzzer; do
    dict=
    [ "$target" = io_struct_fuzzer ] && dict="-dict=$here/struct.dict"
    mkdir -p "$work/$target"
    echo "== $target ($seconds s)"
    # Findings are written to the working directory (crash-*, timeout-*).
    "$build/bin/$target" -max_total_time="$seconds" -max_len=1024 -timeout=10 $dict \
        "$work/$target" "$here/corpus/$target"
done
