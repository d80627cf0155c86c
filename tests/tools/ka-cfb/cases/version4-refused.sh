# Files with 4096-byte sectors are refused.
cp "$DATA/v4/v4_two_streams.cfb" v4.cfb
"$KA_CFB" ls v4.cfb
