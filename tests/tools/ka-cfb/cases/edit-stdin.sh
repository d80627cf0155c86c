# put's bytes from standard input (SRC absent or -) and from a file, of
# several 8 MiB pieces each, and the copy of such streams when the file is
# edited again (runs of sectors read straight from the file): every
# stream reads back as written.
mkdir in
printf 'first' > in/first
"$KA_CFB" pack in t.cfb || exit 1
head -c 20000000 /dev/urandom > big
head -c 17000000 /dev/urandom > piped
printf 'small' | "$KA_CFB" put t.cfb Small; echo "exit $?"
"$KA_CFB" put t.cfb Piped - < piped; echo "exit $?"
cat big | "$KA_CFB" put t.cfb Store/Big; echo "exit $?"
"$KA_CFB" put t.cfb first big; echo "exit $?"
"$KA_CFB" rm t.cfb small; echo "exit $?"
"$KA_CFB" ls t.cfb
"$KA_CFB" cat t.cfb Piped | cmp - piped && "$KA_CFB" cat t.cfb Store/Big | cmp - big &&
  "$KA_CFB" cat t.cfb first | cmp - big && echo "every stream reads back as written"
# Nothing on standard input: an empty stream.
"$KA_CFB" put t.cfb Empty < /dev/null; echo "exit $?"
"$KA_CFB" ls t.cfb | grep Empty
# Standard input closed: put fails and the file keeps what it held (it read
# the compound file's own bytes as the stream's).
"$KA_CFB" put t.cfb Closed <&-; echo "exit $?"
"$KA_CFB" ls t.cfb | grep -q Closed || echo "no stream Closed"
