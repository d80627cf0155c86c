// How ka-cfb writes entry names (escaped so that every byte is visible and a
// path is unambiguous) and reads them back from the command line.
#ifndef KA_CFB_NAMES_H
#define KA_CFB_NAMES_H

#include <string>
#include <vector>

namespace ka::tools::cfb {

// The name with every byte below 0x20, 0x7F and above, the backslash and
// the slash written as \xHH.
std::string escape_name(const std::string &name);

// A name made safe as a file name inside the extraction folder: escaped as
// above, and "", "." and ".." spelt out so that nothing lands outside it.
std::string file_name_for(const std::string &name);

// The entry name a file name of the extraction folder stands for: every
// \xHH turns back into its byte (a backslash that starts no escape stays as
// it is), and "\x00" alone is the empty name. False when the name would hold
// a NUL byte, which an entry name cannot.
bool entry_name_for(const std::string &file_name, std::string &name);

// Splits a PATH argument at its slashes and turns every \xHH back into the
// byte it stands for. False when a component is empty or an escape is bad.
bool parse_path(const std::string &path, std::vector<std::string> &parts);

} // namespace ka::tools::cfb

#endif
