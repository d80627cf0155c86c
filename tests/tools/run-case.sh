#!/usr/bin/env bash
# Runs one command-line test case as a user would: the case script runs in
# a scratch directory with $KA_XBM2 naming the host program and $EXAMPLES
# the example pictures; everything it prints (standard output and error)
# must equal the case's .expected file. Case scripts print the exit status
# of the commands they run.
# Usage: run-case.sh CASE_SCRIPT KA_XBM2
set -uo pipefail
script=$(realpath "$1")
export KA_XBM2=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
export EXAMPLES=$here/../../examples
export CASES=$here/cases
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
expected=${script%.sh}.expected
actual=$work/actual.txt
(cd "$work" && bash "$script") >"$actual" 2>&1
if ! diff -u "$expected" "$actual"; then
  echo "FAIL: $(basename "$script")"
  exit 1
fi
