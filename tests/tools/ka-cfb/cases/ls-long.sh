# ls -l: type, size, class id, state bits, creation and modification times
# (ISO 8601 in UTC, blank when none) and the path. The fields come from the
# manifest that pack reads, and extract writes the same manifest back.
mkdir -p in/Sub
printf 'a' > in/one
printf 'bb' > in/Sub/two
cat > 'in/\ka-cfb-manifest' <<'END'
ka-cfb manifest 1
# root: the installer database class id
{000C1084-0000-0000-C000-000000000046} 00000000 - 2024-02-29T23:59:59.1234567Z /
{00020906-0000-0000-C000-000000000046} 00000001 1601-01-01T00:00:00.0000001Z - Sub/
{00000000-0000-0000-0000-000000000000} 80000000 2000-01-01T00:00:00Z 2000-01-01T00:00:00.5Z Sub/two
{0003000C-0000-0000-C000-000000000046} FFFFFFFF 9999-12-31T23:59:59.9999999Z 0xFFFFFFFFFFFFFFFF one
END
"$KA_CFB" pack in t.cfb; echo "exit $?"
"$KA_CFB" ls -l t.cfb
"$KA_CFB" extract t.cfb out; echo "exit $?"
cat 'out/\ka-cfb-manifest'
