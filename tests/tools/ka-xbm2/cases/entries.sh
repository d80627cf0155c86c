# The entry table as the library hands it out, and its version.
"$KA_XBM2" entries | sed 's|loaded from /.*/libka_xbm2.so$|loaded from .../libka_xbm2.so|'
echo "exit ${PIPESTATUS[0]}"
