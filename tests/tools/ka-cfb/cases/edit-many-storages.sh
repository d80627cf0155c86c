# 80 storages, each with a stream a and, added later by another put, a
# stream b. Making the entries in directory order holds a storage open from
# its a to its b; past 63 storages open at once the edit finishes the
# storage it opened last before it opens the next, so the later storages
# get their b right after their a. Every entry and byte is there, and an
# edit of such a file keeps its order.
/usr/bin/python3 -c 'import olefile' 2>/dev/null || { echo "python3-olefile not installed" >&2; exit 77; }
mkdir in
printf 'top' > in/top
"$KA_CFB" pack in t.cfb || exit 1
for i in $(seq 1 80); do printf "a$i" | "$KA_CFB" put t.cfb S$i/a || exit 1; done
for i in $(seq 1 80); do printf "b$i" | "$KA_CFB" put t.cfb S$i/b || exit 1; done
entries() { /usr/bin/python3 "$CASES/../olefile_entries.py" --data "$@" t.cfb; }
entries > before
entries --by-index | cut -d' ' -f 7 > order
echo $(sed -n '126,133p' order) ... $(tail -n 2 order)
for i in $(seq 1 80); do
  [ "$("$KA_CFB" cat t.cfb S$i/a S$i/b)" = "a${i}b$i" ] || echo "S$i holds other bytes"
done
"$KA_CFB" rm t.cfb top; echo "exit $?"
entries | diff before - | grep '^[<>]' | cut -d' ' -f 1,8
entries --by-index | cut -d' ' -f 7 | diff order - | grep '^[<>]'
