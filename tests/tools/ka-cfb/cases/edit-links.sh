# put and rm through a symbolic link edit the file it leads to, which keeps
# its mode; the link stays a link.
mkdir in real
printf 'a' > in/a
"$KA_CFB" pack in real/t.cfb || exit 1
chmod 640 real/t.cfb
ln -s real/t.cfb link.cfb
printf 'b' | "$KA_CFB" put link.cfb b; echo "exit $?"
"$KA_CFB" rm link.cfb a; echo "exit $?"
[ -L link.cfb ] && echo "link.cfb is still a link"
stat -c '%a' real/t.cfb
"$KA_CFB" ls real/t.cfb
ls -A real
