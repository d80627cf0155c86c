#!/usr/bin/env bash
# Runs one command-line test case as a user would and compares what it did
# with what it should have done. A case is a script with three files beside
# it, all required:
#   CASE.sh          run by bash in a fresh scratch folder
#   CASE.exit        the script's exit status
#   CASE.stdout.exp  its standard output
#   CASE.stderr.exp  its standard error
# A script that runs several commands prints the exit status of each
# (echo "exit $?"), so that its standard output pins them all, and leaves
# the tool's messages on standard error, where the tool writes them.
# The case sees the tool under test in a variable named after it (KA_XBM2
# for ka-xbm2, KA_CFB for ka-cfb), and EXAMPLES (the example pictures),
# DATA (the compound-file test data), TOOLS (this folder, with its helper
# scripts), CASES (the case's folder) and WORK (the scratch folder).
# Before the comparison both streams pass a filter that writes those paths
# as $WORK, $EXAMPLES ... so that the expected files name no folder of this
# machine. A case that cannot run here (a peer program is missing) exits 77
# and says why on standard error: the test counts as skipped.
# With KA_CASE_RECORD=1 the files beside the case are written from this run
# instead (read them before committing: they become what the tool must do).
# Usage: run-case.sh CASE.sh TOOL
set -uo pipefail
case_file=$(realpath "$1")
tool=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
stem=${case_file%.sh}

tool_var=$(basename "$tool" | tr 'a-z-' 'A-Z_')
export "$tool_var=$tool"
export EXAMPLES=$top/examples DATA=$top/tests/storage/data TOOLS=$here CASES=$(dirname "$case_file")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WORK=$work/case
mkdir "$WORK"

(cd "$WORK" && bash "$case_file") >"$work/stdout" 2>"$work/stderr"
status=$?
if [ $status -eq 77 ]; then
  echo "skipped: $(cat "$work/stderr")"
  exit 77
fi

# The paths that vary, longest first so that a folder inside another is
# named by its own variable.
regex_quote() { printf '%s' "$1" | sed 's/[][\.*^$|]/\\&/g'; }
sed_args=()
while IFS=$'\t' read -r _ var; do
  sed_args+=(-e "s|$(regex_quote "${!var}")|\$$var|g")
done < <(for var in WORK CASES TOOLS DATA EXAMPLES "$tool_var"; do
           value=${!var}
           printf '%d\t%s\n' "${#value}" "$var"
         done | sort -rn)
sed "${sed_args[@]}" "$work/stdout" >"$work/stdout.filtered"
sed "${sed_args[@]}" "$work/stderr" >"$work/stderr.filtered"

if [ "${KA_CASE_RECORD:-0}" = 1 ]; then
  echo "$status" >"$stem.exit"
  cp "$work/stdout.filtered" "$stem.stdout.exp"
  cp "$work/stderr.filtered" "$stem.stderr.exp"
  echo "recorded $(basename "$stem"): exit $status"
  exit 0
fi

fail=0
for f in "$stem.exit" "$stem.stdout.exp" "$stem.stderr.exp"; do
  [ -f "$f" ] || { echo "missing $(basename "$f")"; fail=1; }
done
[ $fail -eq 0 ] || exit 1
want_status=$(cat "$stem.exit")
if [ "$status" -ne "$want_status" ]; then
  echo "exit status $status, expected $want_status"
  fail=1
fi
if ! diff -u --label "expected standard output" --label "standard output" "$stem.stdout.exp" \
     "$work/stdout.filtered"; then
  fail=1
fi
if ! diff -u --label "expected standard error" --label "standard error" "$stem.stderr.exp" \
     "$work/stderr.filtered"; then
  fail=1
fi
[ $fail -eq 0 ] || echo "FAIL: $(basename "$case_file")"
exit $fail
