# A file that does not exist: a message naming it, status 1.
"$KA_CFB" ls no-such-file.doc
