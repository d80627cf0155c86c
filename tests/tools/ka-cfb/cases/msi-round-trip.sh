# An installer database made by msibuild, extracted and packed again, reads
# in msitools exactly as the original: the manifest gives the root its
# class id back (without it msitools refuses the file), the stream names
# keep their units above 0xFF, and extract, pack, extract gives the same
# tree and manifest.
. "$TOOLS/ka-cfb/make_msi.sh"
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
