# The listing: root line, then type, size and path of every entry.
"$KA_CFB" ls "$DATA/boundary/TestStream_v3_4097.cfs"
