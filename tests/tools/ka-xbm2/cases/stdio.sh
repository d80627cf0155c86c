# "-" is standard input as IN and standard output as OUT (where the device
# must be named: there is no extension to tell it). The picture then goes to
# standard output alone and the report to standard error. Standard input
# may be a file or a pipe, read by name, into memory or through the host's
# I/O routine; a pipe cannot be read by name. A closed standard output
# fails the import before anything is opened (the input, opened on its free
# number, was written over with the picture). Standard output sent to a
# file gets the picture where the shell's redirection puts it: after what
# stood there for ">>", after what was written before it in a group (the
# file was emptied and the picture written at its start). Standard input
# is read from where it stands: a file whose first lines a script read is
# not read by name, which would read it from its start (it was).
R=$EXAMPLES/rings.xbm
"$KA_XBM2" import "$R" want.pbm > /dev/null
"$KA_XBM2" import - out.pbm < "$R"; echo "exit $?"
cmp -s out.pbm want.pbm && echo "file on standard input: same picture"
for input in memory hook; do
  rm -f out.pbm
  cat "$R" | "$KA_XBM2" --input=$input import - out.pbm; echo "exit $?"
  cmp -s out.pbm want.pbm && echo "pipe, $input: same picture"
done
"$KA_XBM2" --input=file import - out.pbm < "$R"; echo "exit $?"
cat "$R" | "$KA_XBM2" --input=file import - out.pbm; echo "exit $?"
"$KA_XBM2" import "$R" - --device=pbm > got.pbm; echo "exit $?"
cmp -s got.pbm want.pbm && echo "standard output: the picture alone"
cat "$R" | "$KA_XBM2" import - - --device=pbm | cmp -s - want.pbm && echo "both: the picture alone"
"$KA_XBM2" import "$R" -; echo "exit $?"
"$KA_XBM2" info - < "$R"; echo "exit $?"
cat "$R" | "$KA_XBM2" --input=hook info -; echo "exit $?"
echo "just text" | "$KA_XBM2" import - out.png; echo "exit $?"
"$KA_XBM2" info - <&-; echo "exit $?"
cp "$R" in.xbm
"$KA_XBM2" import in.xbm - --device=pbm >&-; echo "exit $?"
cmp -s in.xbm "$R" && echo "standard output closed: the input kept"
"$KA_XBM2" import "$R" - --device=pbm 2>&- | cmp -s - want.pbm && echo "standard error closed: the picture alone"
printf 'old\n' > appended.pbm
"$KA_XBM2" import "$R" - --device=pbm >> appended.pbm; echo "exit $?"
{ printf 'old\n'; cat want.pbm; } | cmp -s - appended.pbm && echo ">>: the old bytes, then the picture"
{ printf 'first\n'; "$KA_XBM2" import "$R" - --device=pbm; } > group.pbm; echo "exit $?"
{ printf 'first\n'; cat want.pbm; } | cmp -s - group.pbm && echo "a group: what came first, then the picture"
{ printf '#define a_width 5\n#define a_height 3\nstatic char a_bits[] = {1,2,3};\n'; cat "$R"; } > after.xbm
for input in "" --input=memory --input=hook; do
  rm -f past.pbm
  { read -r line; read -r line; read -r line; "$KA_XBM2" $input import - past.pbm > /dev/null; } < after.xbm
  echo "exit $?"
  cmp -s past.pbm want.pbm && echo "read past the start, ${input:-default}: the picture that follows"
done
{ read -r line; "$KA_XBM2" --input=file import - past.pbm; } < after.xbm; echo "exit $?"
# A socket as standard output (as a service manager or a server hands one
# over), which no name opens again: the picture alone (it failed: "No such
# device or address").
python3 - "$KA_XBM2" "$R" <<'PY' | cmp -s - want.pbm && echo "a socket: the picture alone"
import socket, subprocess, sys
a, b = socket.socketpair()
p = subprocess.Popen([sys.argv[1], "import", sys.argv[2], "-", "--device=pbm"], stdout=a.fileno(),
                     stderr=subprocess.DEVNULL)
a.close()
out = b""
while chunk := b.recv(65536):
    out += chunk
p.wait()
sys.stdout.buffer.write(out)
PY
