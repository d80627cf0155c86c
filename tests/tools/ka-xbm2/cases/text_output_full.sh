# What the commands print on standard output is checked: where it cannot
# be written (/dev/full), the command fails and says so.
R=$EXAMPLES/rings.xbm
"$KA_XBM2" info "$R" > /dev/full; echo "info: exit $?"
"$KA_XBM2" entries > /dev/full; echo "entries: exit $?"
"$KA_XBM2" --version > /dev/full; echo "version: exit $?"
"$KA_XBM2" --help > /dev/full; echo "help: exit $?"
