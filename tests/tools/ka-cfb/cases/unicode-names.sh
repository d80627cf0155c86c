# Names are UTF-16 in the file and UTF-8 on the command line and on disk:
# a file that libgsf wrote from UTF-8 file names lists, prints and extracts
# under those names (letters outside ASCII keep their case, a character
# outside the basic plane is one character), and packing the extracted
# folder gives names that olefile, 7-Zip and gsf read as the folder's.
command -v gsf >/dev/null || { echo "gsf (libgsf-bin) not installed" >&2; exit 77; }
/usr/bin/python3 -c 'import olefile' 2>/dev/null || { echo "python3-olefile not installed" >&2; exit 77; }
mkdir -p in/Stück
printf 'cafe' > in/café
printf 'smile' > 'in/😀 smile'
printf 'cjk' > in/漢字
printf 'inner' > in/Stück/Ünïcödé
(cd in && gsf createole ../t.ole café "😀 smile" 漢字 Stück >/dev/null 2>&1)
"$KA_CFB" ls t.ole
"$KA_CFB" cat t.ole CAFé '😀 SMILE' sTück/Ünïcödé 漢字; echo " exit $?"
"$KA_CFB" cat t.ole CAFÉ; echo "exit $?"
"$KA_CFB" extract t.ole out; echo "exit $?"
diff -r -x '?ka-cfb-manifest' in out && echo "same tree"
# gsf stamps its entries with the time, which its own listing then shows
# in a column that peer_read.py does not expect: pack without them.
rm 'out/\ka-cfb-manifest'
"$KA_CFB" pack out again.cfb; echo "exit $?"
/usr/bin/python3 "$TOOLS/../storage/peer_read.py" again.cfb in && echo "peers read the names"
"$KA_CFB" ls again.cfb | sort > after
"$KA_CFB" ls t.ole | sort | cmp - after && echo "same listing"
