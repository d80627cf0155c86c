# Documents written by LibreOffice (see ../data/README.md): the properties
# as text, as JSON, and one property-set stream named by its path.
data=$(dirname "${BASH_SOURCE[0]}")/../data
"$KA_CFB" meta "$data/writer.doc"
"$KA_CFB" meta --json "$data/impress.ppt"
"$KA_CFB" meta "$data/calc.xls" '\x05DocumentSummaryInformation'
