#!/usr/bin/env bash
# Installs the build into a scratch prefix, checks the tools and their
# manual pages there, then builds and runs a small C host against the
# installed copy the way a user would: through
# `pkg-config --cflags --libs ka_xbm2`.
# Usage: install_test.sh BUILD_DIR C_COMPILER [EXTRA_CFLAGS...]
set -euo pipefail
build=${1:?build dir}
cc=${2:?C compiler}
shift 2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

pc=$(find "$prefix" -name ka_xbm2.pc -print -quit)
[ -n "$pc" ] || { echo "no ka_xbm2.pc installed"; exit 1; }
libdir=$(dirname "$(dirname "$pc")")
for lib in libka_xbm2.so libquen.so libdrosk.so; do
  [ -f "$libdir/$lib" ] || { echo "$lib not installed in $libdir"; exit 1; }
done
# The graphics output library is installed beside them whenever it is built.
if [ -f "$build/lib/libvelt2.so" ] && [ ! -f "$libdir/libvelt2.so" ]; then
  echo "libvelt2.so not installed in $libdir"; exit 1
fi
for header in types compat io filter xbm storage ka_xbm2; do
  [ -f "$prefix/include/ka_xbm2/$header.h" ] || { echo "header $header.h not installed"; exit 1; }
done

# The tools run from where they are installed, and their manual pages are
# there: every command and option of a tool's usage is in its page, and the
# page renders without a warning (when groff is here to render it).
for tool in ka-xbm2 ka-cfb; do
  page="$prefix/share/man/man1/$tool.1"
  [ -f "$page" ] || { echo "manual page $tool.1 not installed"; exit 1; }
  usage=$("$prefix/bin/$tool" --help) || { echo "installed $tool does not run"; exit 1; }
  source=$(sed 's/\\-/-/g' "$page")
  words=$( (printf '%s\n' "$usage" | grep -oE -- '--[a-z]+' ;
            printf '%s\n' "$usage" | awk -v t="$tool" '$1 == "usage:" || $1 == t {
              for (i = $1 == t ? 2 : 3; i <= NF && $i ~ /^[-[]/; i++) ;
              if (i <= NF && $i ~ /^[a-z]/) print $i }') | sort -u)
  for word in $words; do
    grep -qF -- "$word" <<<"$source" || { echo "$tool.1 does not describe $word"; exit 1; }
  done
  command -v groff >/dev/null || { echo "groff is missing (scripts/packages.txt installs groff-base)"; exit 1; }
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || { echo "$tool.1 renders with warnings:"; echo "$warnings"; exit 1; }
done

cat >"$prefix/host.c" <<'C'
#include <ka_xbm2/ka_xbm2.h>
#include <stdio.h>
#include <string.h>
int main(void) {
    SharedLib lib = {0};
    fltLoadPointers(&lib);
    char name[16];
    LoadString(0, 9, name, sizeof name);
    printf("%d %s %08x %s\n", lib.nEntries, szTA_Filter, TAVGetFilterVersion(), name);
    return 0;
}
C
flags=$(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --cflags --libs ka_xbm2)
# shellcheck disable=SC2086
"$cc" "$@" -o "$prefix/host" "$prefix/host.c" $flags
out=$("$prefix/host")
expected="8 kaxbm 08000004 FILE"
if [ "$out" != "$expected" ]; then
  echo "host printed '$out', expected '$expected'"; exit 1
fi
# The installed copy, not the build tree, must have been used.
loaded=$(ldd "$prefix/host" | awk '$1 == "libka_xbm2.so" { print $3 }')
if [ -z "$loaded" ] || [ "$(readlink -f "$loaded")" != "$(readlink -f "$libdir/libka_xbm2.so")" ]; then
  echo "host did not load the installed library"; ldd "$prefix/host"; exit 1
fi
echo "install into $prefix works: $out"
