# Failures give a readable text and a non-zero exit; nothing is written.
cp "$EXAMPLES/rings.xbm" .
"$KA_XBM2" import missing.xbm out.png; echo "exit $?"
"$KA_XBM2" --device=plotter import rings.xbm out.png; echo "exit $?"
ls out.png 2>/dev/null
"$KA_XBM2" import rings.xbm no-such-dir/out.png; echo "exit $?"
"$KA_XBM2" import only-one-argument 2>&1 | head -1; echo "exit ${PIPESTATUS[0]}"
