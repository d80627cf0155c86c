# olefile reads back the names, class ids, state bits and times that pack
# wrote from the manifest, as the manifest gives them.
/usr/bin/python3 -c 'import olefile' 2>/dev/null || { echo "python3-olefile not installed" >&2; exit 77; }
mkdir -p 'in/Stück'
printf 'a' > in/café
printf 'bb' > 'in/Stück/😀'
head -c 5000 /dev/zero > in/big
cat > 'in/\ka-cfb-manifest' <<'END'
ka-cfb manifest 1
{000C1084-0000-0000-C000-000000000046} 00000000 - 2024-02-29T23:59:59.1234567Z /
{00020906-0000-0000-C000-000000000046} 00000001 1601-01-01T00:00:00.0000001Z - Stück/
{00000000-0000-0000-0000-000000000000} 00000000 - - Stück/😀
{00000000-0000-0000-0000-000000000000} 00000000 - - big
{0003000C-0000-0000-C000-000000000046} FFFFFFFF 2020-01-01T00:00:00Z 0xFFFFFFFFFFFFFFFF café
END
"$KA_CFB" pack in t.cfb || exit 1
/usr/bin/python3 "$CASES/../olefile_entries.py" t.cfb > read
tail -n +2 'in/\ka-cfb-manifest' | diff - read && echo "olefile reads the manifest's fields"
