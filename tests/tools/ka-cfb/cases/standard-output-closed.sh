# cat and pack to "-" with standard output closed fail and say so: the
# output's number is not handed to the file they open or make on the way
# (pack copied its temporary file onto itself and reported success). With
# standard error closed instead, the data still comes whole.
mkdir in
head -c 20000 /dev/urandom > in/data.bin
"$KA_CFB" pack in t.cfb || exit 1
"$KA_CFB" cat t.cfb data.bin >&-; echo "cat: exit $?"
"$KA_CFB" pack in - >&-; echo "pack: exit $?"
"$KA_CFB" cat t.cfb data.bin 2>&- | cmp - in/data.bin && echo "cat without standard error: whole"
"$KA_CFB" pack in - 2>&- | cmp - t.cfb && echo "pack without standard error: whole"
