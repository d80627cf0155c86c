# --help prints the usage and succeeds; a wrong command line is a usage
# error (exit 2) that says what is wrong on standard error, followed by the
# usage (of which the first lines are kept).
"$KA_XBM2" --help | head -3; echo "exit ${PIPESTATUS[0]}"
"$KA_XBM2" 2>err.txt; echo "exit $?"; head -2 err.txt >&2
"$KA_XBM2" frobnicate x 2>err.txt; echo "exit $?"; head -1 err.txt >&2
"$KA_XBM2" --input=tape info x 2>err.txt; echo "exit $?"; head -1 err.txt >&2
