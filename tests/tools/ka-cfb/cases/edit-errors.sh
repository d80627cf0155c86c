# put and rm that cannot be done: a path that names nothing or the wrong
# kind, a name too long, a missing SRC or FILE, a FILE that is no compound
# file or no regular file, a bad command line. Each fails (1, or 2 for the
# command line) with its message, and leaves the file as it was with
# nothing beside it.
mkdir -p in/Store/Inner
printf a > in/a
printf b > in/Store/b
printf c > in/Store/Inner/c
"$KA_CFB" pack in t.cfb || exit 1
cp t.cfb orig.cfb
printf x > src
mkfifo fifo
# Each message is one line (the usage's first one is enough here).
try() {
  "$KA_CFB" "$@" 2> err
  local status=$?
  head -1 err >&2
  cmp -s t.cfb orig.cfb && kept=unchanged || kept=CHANGED
  echo "exit $status, $kept$(ls -A | grep -v -x -e t.cfb -e orig.cfb -e in -e src -e fifo -e err | sed 's/^/, beside it: /')"
}
try rm t.cfb Missing
try rm t.cfb Store/Missing
try rm t.cfb Missing/b
try rm t.cfb a/b
try put t.cfb Store src
try put t.cfb store/INNER src
try put t.cfb a/b src
try put t.cfb Store/b/c src
try put t.cfb New/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa src
try put t.cfb 'bad\x' src
try rm t.cfb Store//b
try put t.cfb x missing
try put t.cfb x in
try put missing.cfb x src
try put in x src
try put src x src
try rm fifo x
try rm /dev/null x
try put - x src
try rm t.cfb
try put t.cfb a src extra
