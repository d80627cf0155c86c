# Failures give a readable text that names the cause and a non-zero exit;
# nothing is written. A command line naming an output that cannot be made
# is refused before the import (exit 2).
cp "$EXAMPLES/rings.xbm" .
"$KA_XBM2" import missing.xbm out.png; echo "exit $?"
"$KA_XBM2" --device=plotter import rings.xbm out.png; echo "exit $?"
"$KA_XBM2" import rings.xbm out.jpg; echo "exit $?"
ls out.png out.jpg 2>/dev/null
"$KA_XBM2" import rings.xbm no-such-dir/out.png; echo "exit $?"
echo "just text" > notxbm.txt
"$KA_XBM2" import notxbm.txt out.png; echo "exit $?"
ls out.png 2>/dev/null
"$KA_XBM2" import only-one-argument 2>err.txt; echo "exit $?"; head -1 err.txt >&2
mkdir a-folder
"$KA_XBM2" import a-folder out.png; echo "exit $?"
