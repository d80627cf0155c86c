# A file that is not a compound file.
printf 'just some text\n' > plain.txt
"$KA_CFB" cat plain.txt Stream
