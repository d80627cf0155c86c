# --help prints the usage on standard output and succeeds.
"$KA_CFB" --help | head -5
