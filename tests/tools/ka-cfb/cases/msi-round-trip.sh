# An installer database made by msibuild, extracted and packed again, reads
# in msitools exactly as the original: the manifest gives the root its
# class id back (without it msitools refuses the file), the stream names
# keep their units above 0xFF, and extract, pack, extract gives the same
# tree and manifest.
command -v msibuild >/dev/null || { echo "msibuild (msitools) not installed" >&2; exit 77; }
msibuild t.msi -s Title Author ';1033' '{11111111-2222-3333-4444-555555555555}' >/dev/null
printf 'Property\tValue\ns72\tl0\nProperty\tProperty\nProductName\tExample\nManufacturer\tSomeone\n' > Property.idt
printf 'Name\tData\ns72\tv0\nBinary\tName\nIcon\tIcon.ibd\nLogo\tLogo.ibd\n' > Binary.idt
mkdir Binary
head -c 5000 /dev/urandom > Binary/Icon.ibd
head -c 300 /dev/urandom > Binary/Logo.ibd
msibuild t.msi -i Property.idt && msibuild t.msi -i Binary.idt || exit 1
"$KA_CFB" extract t.msi out; echo "exit $?"
"$KA_CFB" pack out again.msi; echo "exit $?"
"$KA_CFB" extract again.msi out2; echo "exit $?"
diff -r out out2 && echo "same tree and manifest"
msiinfo tables t.msi > tables
msiinfo tables again.msi | diff tables - && echo "same tables:" $(cat tables)
for t in $(cat tables); do
  msiinfo export t.msi "$t" > "a.$t" && msiinfo export again.msi "$t" | cmp -s "a.$t" - || echo "$t differs"
done
msiinfo streams t.msi > streams
msiinfo streams again.msi | diff streams - && echo "same streams:" $(cat streams)
for s in $(cat streams); do
  msiinfo extract t.msi "$s" > a.bin && msiinfo extract again.msi "$s" | cmp -s a.bin - || echo "$s differs"
done
rm 'out/\ka-cfb-manifest'
"$KA_CFB" pack out bare.msi; echo "exit $?"
msiinfo tables bare.msi >/dev/null 2>&1 || echo "without the manifest msitools refuses it"
