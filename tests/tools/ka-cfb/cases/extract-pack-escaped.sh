# extract then pack gives the same tree back, escaped names included: an
# installer database's \x05SummaryInformation stream survives the round trip.
command -v msibuild >/dev/null || { echo "msibuild (msitools) not installed" >&2; exit 77; }
msibuild t.msi -s Title Author ';1033' '{11111111-2222-3333-4444-555555555555}' >/dev/null
"$KA_CFB" extract t.msi out
"$KA_CFB" pack out again.msi
"$KA_CFB" ls t.msi | grep -v '^root' | sort > before
"$KA_CFB" ls again.msi | grep -v '^root' | sort > after
cmp before after && echo same tree
"$KA_CFB" cat again.msi '\x05SummaryInformation' | cmp - out/'\x05SummaryInformation' && echo same bytes
