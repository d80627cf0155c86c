# --version names this program's version and that of the library's storage
# code built into it (the project's, written here as X.Y.Z).
"$KA_CFB" --version | sed -E 's/ [0-9]+\.[0-9]+\.[0-9]+( |$)/ X.Y.Z\1/'; echo "exit ${PIPESTATUS[0]}"
