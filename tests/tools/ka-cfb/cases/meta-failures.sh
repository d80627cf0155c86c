# Streams that are no sound property set, and files without one, fail with
# a message and exit status 1; a bad command line exits 2.
cp "$(dirname "${BASH_SOURCE[0]}")/../data/writer.doc" .
run() { "$KA_CFB" "$@" 2>&1; echo "exit $?"; }
mkdir -p none && printf 'data' > none/WordDocument && "$KA_CFB" pack none none.doc
run meta none.doc
run meta writer.doc 'No such stream'
"$KA_CFB" cat writer.doc '\x05SummaryInformation' > si.bin
# Cut short inside the section: its size claims more than is left.
mkdir -p short && head -c 200 si.bin > 'short/\x05SummaryInformation' && "$KA_CFB" pack short short.doc
run meta short.doc
# A string whose size reaches past the section's end (the title's, at 0xA4).
mkdir -p long && { head -c 164 si.bin; printf '\377\377\0\0'; tail -c +169 si.bin; } > 'long/\x05SummaryInformation'
"$KA_CFB" pack long long.doc && run meta --json long.doc
# No byte order mark.
mkdir -p bom && { printf 'MZ'; tail -c +3 si.bin; } > 'bom/\x05SummaryInformation' && "$KA_CFB" pack bom bom.doc
run meta bom.doc
printf 'plain text\n' > plain.txt
run meta plain.txt
"$KA_CFB" meta 2>/dev/null; echo "exit $?"
"$KA_CFB" meta a b c 2>/dev/null; echo "exit $?"
