# --help prints the usage and succeeds; a wrong command line is a usage
# error (exit 2) that says what is wrong.
"$KA_XBM2" --help | head -3; echo "exit ${PIPESTATUS[0]}"
"$KA_XBM2" 2>&1 | head -2; echo "exit ${PIPESTATUS[0]}"
"$KA_XBM2" frobnicate x 2>&1 | head -1; echo "exit ${PIPESTATUS[0]}"
"$KA_XBM2" --input=tape info x 2>&1 | head -1; echo "exit ${PIPESTATUS[0]}"
