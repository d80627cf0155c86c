# Documents written by LibreOffice, edited in place and read back by
# olefile stream by stream: a new stream under new storages, a small
# stream replaced by a large one, a stream removed. Only those entries
# change; every other name, class id, state bits, times and byte of data
# stays, the root's class id too, and the entries keep the order of their
# directory indices.
/usr/bin/python3 -c 'import olefile' 2>/dev/null || { echo "python3-olefile not installed" >&2; exit 77; }
entries() { /usr/bin/python3 "$CASES/../olefile_entries.py" --data --by-index "$1"; }
head -c 5000 /dev/zero > zeros
for doc in writer.doc calc.xls impress.ppt; do
  echo "== $doc"
  mkdir $doc.d && cd $doc.d || exit 1
  cp "$CASES/../data/$doc" .
  entries $doc > before || exit 1
  printf 'added' | "$KA_CFB" put $doc 'Added/Inner/new'; echo "exit $?"
  "$KA_CFB" put $doc '\x01ole' ../zeros; echo "exit $?"
  "$KA_CFB" rm $doc '\x05DocumentSummaryInformation'; echo "exit $?"
  entries $doc > after || exit 1
  diff before after | grep '^[<>]'
  "$KA_CFB" meta $doc | head -1
  rm before after
  echo "beside it:" $(ls -A | grep -v -x $doc)
  cd ..
done
