# cat writes the stream's bytes; names match without case.
"$KA_CFB" cat "$DATA/boundary/TestStream_v3_4097.cfs" teststream | od -An -tx1 -v | head -2
"$KA_CFB" cat "$DATA/boundary/TestStream_v3_4097.cfs" TESTSTREAM | wc -c
"$KA_CFB" cat "$DATA/boundary/TestStream_v3_63.cfs" TestStream | wc -c
