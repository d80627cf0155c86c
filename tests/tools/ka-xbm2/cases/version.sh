# --version names this program's version (the project's, written here as
# X.Y.Z) and the filter library's, as the loaded library gives it: its
# version text and its version word. A library that cannot be loaded fails
# after the program's own line.
own_version() { sed -E '1s/^ka-xbm2 [0-9]+\.[0-9]+\.[0-9]+$/ka-xbm2 X.Y.Z/'; }
"$KA_XBM2" --version | own_version; echo "exit ${PIPESTATUS[0]}"
"$KA_XBM2" --library=./missing.so --version | own_version; echo "exit ${PIPESTATUS[0]}"
