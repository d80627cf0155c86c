# What the commands print on standard output is checked: where it cannot
# be written (/dev/full), the command fails and says so.
mkdir in
printf 'x' > in/x
"$KA_CFB" pack in t.cfb || exit 1
cp "$CASES/../data/writer.doc" w.doc
for args in "ls t.cfb" "ls -l t.cfb" "cat t.cfb x" "meta w.doc" "meta --json w.doc" "--version" "--help"; do
  "$KA_CFB" $args > /dev/full; echo "$args: exit $?"
done
