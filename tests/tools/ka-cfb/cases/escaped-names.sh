# Name bytes outside printable ASCII are shown as \xHH and accepted so in
# paths: an installer database's summary information stream.
command -v msibuild >/dev/null || { echo "msibuild (msitools) not installed" >&2; exit 77; }
msibuild t.msi -s Title Author ';1033' '{11111111-2222-3333-4444-555555555555}' >/dev/null
"$KA_CFB" ls t.msi | grep -c 'stream .*  \\x05SummaryInformation$'
"$KA_CFB" cat t.msi '\x05SummaryInformation' | head -c 2 | od -An -tx1
