#!/usr/bin/env bash
# Runs one ka-cfb case script and compares its standard output and exit
# status with the expected ones.
# Usage: run-case.sh CASE.sh KA_CFB DATA_DIR
set -u
case_file=$1
export KA_CFB=$2 DATA=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WORK=$work
(cd "$work" && bash "$case_file") >"$work/.stdout" 2>"$work/.stderr"
status=$?
[ $status -eq 77 ] && { echo "skipped: $(cat "$work/.stderr")"; exit 77; }
want_status=0
[ -f "${case_file%.sh}.exit" ] && want_status=$(cat "${case_file%.sh}.exit")
fail=0
if [ "$status" -ne "$want_status" ]; then
  echo "exit status $status, expected $want_status"
  fail=1
fi
if [ -f "${case_file%.sh}.stdout.exp" ] && ! diff -u "${case_file%.sh}.stdout.exp" "$work/.stdout"; then
  echo "standard output differs"
  fail=1
fi
if [ $fail -ne 0 ]; then
  echo "--- stderr:"
  cat "$work/.stderr"
fi
exit $fail
