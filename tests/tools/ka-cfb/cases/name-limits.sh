# An entry name holds 31 UTF-16 units: a character outside the basic plane
# takes two. Units that are not valid UTF-16 (a lone surrogate) travel as
# \uXXXX: pack writes the unit, ls shows it, extract names the file so.
mkdir in
printf '31' > "in/$(printf '😀%.0s' $(seq 15))x"
"$KA_CFB" pack in t.cfb; echo "exit $?"
"$KA_CFB" ls t.cfb
printf '32' > "in/$(printf '😀%.0s' $(seq 16))"
"$KA_CFB" pack in t2.cfb; echo "exit $?"
[ -e t2.cfb ] || echo "nothing written"
rm in/*
printf 'lone' > 'in/a\uD800b'
printf 'c1' > 'in/\x85\u202E'
"$KA_CFB" pack in t3.cfb; echo "exit $?"
"$KA_CFB" ls t3.cfb
"$KA_CFB" cat t3.cfb 'A\uD800B'; echo " exit $?"
"$KA_CFB" extract t3.cfb out; echo "exit $?"
ls out
