# A manifest that is not one stops pack before anything is written, naming
# the line; without a manifest pack writes the library's defaults (the
# root's class id, the storages' class id, no times).
mkdir -p in/Sub
printf 'x' > in/x
for text in 'not a manifest' \
    'ka-cfb manifest 1\n{000C1084-0000-0000-C000-000000000046} 00000000 - -' \
    'ka-cfb manifest 1\n{000C1084-0000-0000-C000-00000000004} 00000000 - - /' \
    'ka-cfb manifest 1\n{000C1084-0000-0000-C000-000000000046} 0000000G - - /' \
    'ka-cfb manifest 1\n{000C1084-0000-0000-C000-000000000046} 00000000 2023-02-29T00:00:00Z - /' \
    'ka-cfb manifest 1\n{000C1084-0000-0000-C000-000000000046} 00000000 - 2023-01-01T00:00:00.12345678Z /' \
    'ka-cfb manifest 1\n\n{000C1084-0000-0000-C000-000000000046} 00000000 - - x\n{000C1084-0000-0000-C000-000000000046} 00000000 - - x'; do
  printf "$text\n" > 'in/\ka-cfb-manifest'
  "$KA_CFB" pack in t.cfb; echo "exit $?"
done
[ -e t.cfb ] || echo "nothing written"
rm 'in/\ka-cfb-manifest'
"$KA_CFB" pack in t.cfb; echo "exit $?"
"$KA_CFB" ls -l t.cfb
