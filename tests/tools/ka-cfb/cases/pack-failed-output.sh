# A pack that cannot write its output fails with a message; a regular file
# it was writing is removed, but an output that is not a regular file (a
# device) is left where it is. The case makes its own "full" device node.
mkdir in
head -c 20000 /dev/urandom > in/data.bin
mknod full c 1 7 2>/dev/null || { echo "cannot make a device node here" >&2; exit 77; }
"$KA_CFB" pack in full; echo "exit $?"
[ -c full ] && echo "device kept"
