# Sourced by the cases: makes t.msi, a small installer database written by
# msibuild with a Property table and a Binary table of two streams (random
# bytes, 5000 and 300 of them). Exits 77 (skipped) where msitools is missing.
command -v msibuild >/dev/null || { echo "msibuild (msitools) not installed" >&2; exit 77; }
msibuild t.msi -s Title Author ';1033' '{11111111-2222-3333-4444-555555555555}' >/dev/null
printf 'Property\tValue\ns72\tl0\nProperty\tProperty\nProductName\tExample\nManufacturer\tSomeone\n' > Property.idt
printf 'Name\tData\ns72\tv0\nBinary\tName\nIcon\tIcon.ibd\nLogo\tLogo.ibd\n' > Binary.idt
mkdir Binary
head -c 5000 /dev/urandom > Binary/Icon.ibd
head -c 300 /dev/urandom > Binary/Logo.ibd
msibuild t.msi -i Property.idt && msibuild t.msi -i Binary.idt || exit 1
