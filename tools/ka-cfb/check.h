// The `check FILE` command of ka-cfb: validates a compound file with the
// library's own reader and prints one line per problem it finds.
#ifndef KA_CFB_CHECK_H
#define KA_CFB_CHECK_H

namespace ka::tools::cfb {

// Opens the compound file at `path` ("-": standard input, read whole
// first), walks its directory and reads every stream whole, and prints to
// standard output one line per problem, in the form "damage: WHERE: WHAT"
// or "warning: WHERE: WHAT" (README.md). Returns the process exit status:
// 0 when nothing is damaged (warnings alone keep 0), 1 when something is or
// the file cannot be opened.
int check_file(const char *path);

} // namespace ka::tools::cfb

#endif
