# A stream or storage that is not there: a message and status 1.
cd "$DATA/boundary"
"$KA_CFB" cat TestStream_v3_63.cfs Storage/Nothing
"$KA_CFB" cat TestStream_v3_63.cfs Nothing
