# meta agrees with olefile's metadata reader on every property olefile reads,
# for LibreOffice's documents, the hand-written sets and an installer
# database written by msibuild.
/usr/bin/python3 -c 'import olefile' 2>/dev/null || { echo "python3-olefile not installed" >&2; exit 77; }
command -v msibuild >/dev/null || { echo "msibuild (msitools) not installed" >&2; exit 77; }
here=$(dirname "${BASH_SOURCE[0]}")/..
python3 "$here/make_property_sets.py" in && "$KA_CFB" pack in hand.doc || exit 1
msibuild t.msi -s 'Installer Title' 'Some Author' ';1033' '{11111111-2222-3333-4444-555555555555}' >/dev/null
/usr/bin/python3 "$here/olefile_meta.py" "$KA_CFB" "$here/data/writer.doc" "$here/data/calc.xls" \
  "$here/data/impress.ppt" hand.doc t.msi
