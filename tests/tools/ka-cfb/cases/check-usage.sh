# check takes one file: anything else is a bad command line (status 2); a
# file that is not there, or a folder, fails with a message (status 1).
"$KA_CFB" check 2>/dev/null; echo "exit $?"
"$KA_CFB" check a b 2>/dev/null; echo "exit $?"
"$KA_CFB" check no-such-file.doc; echo "exit $?"
"$KA_CFB" check .; echo "exit $?"
