# The standard streams are found by their UTF-16 names, as PATH is: a
# stream named ąSummaryInformation (its units' low bytes those of
# \x05SummaryInformation) beside the real one is not taken for it.
cp "$(dirname "${BASH_SOURCE[0]}")/../data/writer.doc" .
mkdir in
printf 'not a property set' > 'in/ąSummaryInformation'
"$KA_CFB" cat writer.doc '\x05SummaryInformation' > 'in/\x05SummaryInformation'
"$KA_CFB" cat writer.doc '\x05DocumentSummaryInformation' > 'in/\x05DocumentSummaryInformation'
"$KA_CFB" pack in t.cfb || exit 1
"$KA_CFB" ls t.cfb
"$KA_CFB" meta t.cfb > packed.txt || exit 1
"$KA_CFB" meta writer.doc > original.txt
cmp packed.txt original.txt && echo "the same properties as writer.doc"
