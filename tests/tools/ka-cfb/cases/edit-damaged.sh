# put on damaged files (the storage tests' malformed fixtures) and on a
# version-4 file: what cannot be read whole or written again (a broken
# chain, a second root entry, siblings the library takes for one) fails
# and leaves the file as it was; what the library reads whole is written
# again with every entry and byte it reads, and the new stream.
printf 'new' > src
for f in "$DATA"/malformed/* "$DATA"/v4/*.cfb; do
  case $f in *.md) continue ;; esac
  name=$(basename "$f")
  cp "$f" "$name"
  "$KA_CFB" extract "$name" before >/dev/null 2>&1
  "$KA_CFB" put "$name" x src
  status=$?
  if [ $status = 0 ]; then
    kept="the same entries, fields and data, and x"
    "$KA_CFB" extract "$name" after >/dev/null && rm after/x || kept="no x"
    diff -r -x '*ka-cfb-manifest' before after >/dev/null || kept="other data"
    diff before/'\ka-cfb-manifest' after/'\ka-cfb-manifest' | grep '^[<>]' | grep -q -v -x '> .* - - x' &&
      kept="other fields"
  else
    cmp -s "$f" "$name" && kept=unchanged || kept=CHANGED
  fi
  echo "$name: exit $status, $kept"
  rm -rf before after "$name"
  [ -z "$(ls -A | grep -v -x src)" ] || echo "left beside it: $(ls -A | grep -v -x src)"
done
