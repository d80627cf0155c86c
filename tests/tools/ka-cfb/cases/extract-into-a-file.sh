# A folder that extract is to write into, DIR or one for a storage, that
# is a file: the message says so, and nothing is written.
mkdir -p in/sub
echo data > in/sub/x
"$KA_CFB" pack in t.cfb || exit 1
: > file
"$KA_CFB" extract t.cfb file; echo "exit $?"
mkdir out
: > out/sub
"$KA_CFB" extract t.cfb out; echo "exit $?"
ls -A out
