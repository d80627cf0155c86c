# Unknown commands and missing arguments are usage errors (status 2).
"$KA_CFB" list "$DATA/boundary/TestStream_v3_63.cfs" 2>/dev/null
