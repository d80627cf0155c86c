# Property sets written field by field (../make_property_sets.py): strings in
# code pages 1251 and 1200, heading pairs, titles of parts, a thumbnail, a
# user-defined set with UTF-16 names, and a property without a name.
python3 "$(dirname "${BASH_SOURCE[0]}")/../make_property_sets.py" in || exit 1
"$KA_CFB" pack in hand.doc || exit 1
"$KA_CFB" meta --json hand.doc
"$KA_CFB" meta hand.doc '\x05SummaryInformation' | grep -E '^(comments|create_time|codepage):'
