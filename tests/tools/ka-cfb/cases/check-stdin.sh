# check reads "-" as standard input, a file or a pipe, as the other reading
# commands do: the same lines as for the file, and a count that calls it
# standard input.
"$KA_CFB" check - < "$DATA/malformed/loop_in_chain"; echo "exit $?"
cat "$DATA/boundary/TestStream_v3_4096.cfs" | "$KA_CFB" check -; echo "exit $?"
echo "just text" | "$KA_CFB" check -; echo "exit $?"
"$KA_CFB" check - <&-; echo "exit $?"
