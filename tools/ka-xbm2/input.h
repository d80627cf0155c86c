// The input of one ka-xbm2 command as the host sees it: a file named on the
// command line, or standard input when IN is "-", and how the filter is to
// get it. The filter reads a named file with its own streams, which seek, so
// a pipe (or a terminal) reaches it as a memory block that the host fills,
// or through the host's I/O routine, never by name.
#ifndef KA_TOOLS_XBM2_INPUT_H
#define KA_TOOLS_XBM2_INPUT_H

#include <cstdint>
#include <functional>
#include <string>

namespace ka::tools::xbm2 {

enum class InputMode { kAuto, kFile, kMemory, kHook };

struct Input {
    explicit Input(const std::string &arg);

    bool standard;     // IN is "-": standard input
    std::string shown; // the name in messages: IN, or "standard input"
    std::string path;  // the name that opens it: IN, or /dev/stdin
};

// The input kind to use: the one asked for, or by default the named file
// when the input is a regular file, and a memory block read by the host
// otherwise.
InputMode resolve_input(InputMode asked, const Input &in);

// Why the input cannot be read at all, or "": it must be readable and no
// directory.
std::string unreadable(const Input &in);

// Whether the filter can open the input by name and read what the host
// would read: a regular file (whose length it can learn) and, for standard
// input, one that stands at its start (a script that read a first part,
// with the shell's `read` say, leaves it further on, and the name would
// read it from the start again).
bool readable_by_name(const Input &in);
bool is_directory(const Input &in);

// Whether the input cannot seek: a pipe, a socket, a terminal. Opens a
// named input without waiting for a writer, and reads nothing.
bool is_unseekable(const Input &in);

// Why an input that cannot seek is not given to the filter by name.
std::string unseekable_by_name();

// Why standard input that stands past the start of its file is not given
// to the filter by name; "" when it stands at the start, or is no file.
std::string past_start_by_name(const Input &in);

// Reads the whole input (a file or a pipe) into out, telling on_read the
// count of bytes read after every read; false with errno set when it cannot
// be opened or read.
bool read_whole(const Input &in, std::string &out, const std::function<void(int64_t)> &on_read = {});

} // namespace ka::tools::xbm2

#endif
