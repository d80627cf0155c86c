# Unknown commands and missing arguments are usage errors (status 2): the
# usage goes to standard error.
"$KA_CFB" list "$DATA/boundary/TestStream_v3_63.cfs"
