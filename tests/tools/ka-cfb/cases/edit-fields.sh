# Entries with class ids, state bits, times and names above ASCII, edited:
# a stream replaced (it keeps its fields), a stream added to a storage
# named with other ASCII case, a storage removed with everything in it (a
# storage in it too). olefile reads every other entry back with the fields
# the manifest gave it and its data, the root's fields too.
/usr/bin/python3 -c 'import olefile' 2>/dev/null || { echo "python3-olefile not installed" >&2; exit 77; }
mkdir -p 'in/Stück' in/Gone/Deeper
printf 'a' > in/café
printf 'bb' > 'in/Stück/😀'
head -c 5000 /dev/zero > in/big
printf 'c' > in/Gone/c
printf 'd' > in/Gone/Deeper/d
cat > 'in/\ka-cfb-manifest' <<'END'
ka-cfb manifest 1
{000C1084-0000-0000-C000-000000000046} 00000004 - 2024-02-29T23:59:59.1234567Z /
{00020906-0000-0000-C000-000000000046} 00000001 1601-01-01T00:00:00.0000001Z - Stück/
{00000000-0000-0000-0000-000000000000} 00000002 - 2000-01-01T00:00:00Z Stück/😀
{00000000-0000-0000-0000-000000000000} 00000000 - - big
{0003000C-0000-0000-C000-000000000046} FFFFFFFF 2020-01-01T00:00:00Z 0xFFFFFFFFFFFFFFFF café
{00020906-0000-0000-C000-000000000046} 00000003 - - Gone/
{00020906-0000-0000-C000-000000000046} 00000003 - - Gone/Deeper/
END
"$KA_CFB" pack in t.cfb || exit 1
entries() { /usr/bin/python3 "$CASES/../olefile_entries.py" --data t.cfb; }
entries > before
printf 'new café' | "$KA_CFB" put t.cfb café; echo "exit $?"
printf 'neu' | "$KA_CFB" put t.cfb 'stück/Neu' -; echo "exit $?"
"$KA_CFB" rm t.cfb gone; echo "exit $?"
entries | diff before - | grep '^[<>]'
"$KA_CFB" ls t.cfb
