// Why an XBM text has no raster, in words for the user of ka-xbm2.
//
// The filter's file-information query only says that no width and height
// could be stored. To say why, ka-xbm2 reads the header's size lines itself,
// as the filter reads them: tokens split at blanks, line ends and , = [ ] { },
// at most 39 characters each, lower-cased; the token after one containing
// "_width" (or "_height") is the value; the scan ends at a token containing
// "static". A size is usable when it is a number from 1 to 32767.
#ifndef KA_TOOLS_XBM2_SIZE_CHECK_H
#define KA_TOOLS_XBM2_SIZE_CHECK_H

#include <functional>
#include <string>

namespace ka::tools::xbm2 {

// Reads the header through next_byte (a byte 0 to 255, or -1 at the end)
// and returns what is wrong with its sizes: "no width found", "height 70000
// is outside 1 to 32767", ...; "" when neither a width nor a height line
// was found (the text is no XBM picture at all) or both sizes are usable.
std::string size_problem(const std::function<int()> &next_byte);

// The same over a file, read from its start; "" when it cannot be read.
std::string size_problem_of_file(const std::string &path);

} // namespace ka::tools::xbm2

#endif
