# An installer database made by msibuild, edited in place: after a put of a
# stream the database does not know, and after its rm, msitools reads the
# same tables, rows and streams as before (the root keeps the class id that
# msitools looks for, the table streams their names above 0xFF); after the
# rm the file holds exactly the entries and data it held at first. An rm of
# one of the database's own streams takes it out of msitools' list.
/usr/bin/python3 -c 'import olefile' 2>/dev/null || { echo "python3-olefile not installed" >&2; exit 77; }
. "$TOOLS/ka-cfb/make_msi.sh"
# What msitools reads of a database: its tables, every table's rows, its
# streams and their bytes.
database() {
  msiinfo tables "$1" | tee tables
  for t in $(cat tables); do msiinfo export "$1" "$t"; done
  msiinfo streams "$1" | tee streams
  for s in $(cat streams); do msiinfo extract "$1" "$s" | sha256sum; done
}
database t.msi > original
/usr/bin/python3 "$CASES/../olefile_entries.py" --data --by-index t.msi > entries
cp t.msi edited.msi
head -c 70000 /dev/zero | tr '\0' n > notes
"$KA_CFB" put edited.msi Notes notes; echo "exit $?"
database edited.msi | diff -a original - | grep '^[<>]'

"$KA_CFB" cat edited.msi Notes | cmp - notes && echo "Notes holds its bytes"
"$KA_CFB" rm edited.msi notes; echo "exit $?"
database edited.msi | diff -a original - && echo "msitools reads the same database"
/usr/bin/python3 "$CASES/../olefile_entries.py" --data --by-index edited.msi | diff entries - &&
  echo "the same entries and data as at first"
# Binary.Logo's stream is the only one of 300 bytes.
logo=$("$KA_CFB" ls edited.msi | awk '$2 == 300 { print $3 }')
"$KA_CFB" rm edited.msi "$logo"; echo "exit $?"
msiinfo streams edited.msi
msiinfo tables edited.msi | diff tables - && echo "the same tables"
