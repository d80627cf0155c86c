# cat of a storage, of a path that names nothing and of a path through a
# stream fails with status 1 and says which; the streams before it in the
# same call are written.
mkdir -p in/Storage
printf 'data\n' > in/Stream
printf 'inner\n' > in/Storage/Inner
"$KA_CFB" pack in t.cfb || exit 1
"$KA_CFB" cat t.cfb Stream Storage; echo "exit $?"
"$KA_CFB" cat t.cfb storage/INNER; echo "exit $?"
"$KA_CFB" cat t.cfb Storage/Nothing; echo "exit $?"
"$KA_CFB" cat t.cfb Nothing; echo "exit $?"
"$KA_CFB" cat t.cfb Stream/Inner; echo "exit $?"
"$KA_CFB" cat t.cfb 'bad\x4'; echo "exit $?"
