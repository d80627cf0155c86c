# A damaged file: a line per problem on standard output, a count on
# standard error, status 1.
"$KA_CFB" check "$DATA/malformed/loop_in_chain"; echo "exit $?"
"$KA_CFB" check "$DATA/v4/v4_two_streams.cfb"; echo "exit $?"
