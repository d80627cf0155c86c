// "-" on ka-cfb's command line: standard input as the compound file that
// ls, cat, extract, meta and check read, and standard output as the one that pack
// writes. A compound file is read and written out of order, which a pipe
// cannot do: standard input is read whole into a movable block that a
// memory stream then reads, and pack builds its file in an unnamed
// temporary file that is copied to standard output once it is whole.
#ifndef KA_CFB_STANDARD_STREAMS_H
#define KA_CFB_STANDARD_STREAMS_H

#include "ka_xbm2/types.h"

#include <cstdint>
#include <string>

namespace ka::tools::cfb {

// Standard input held in a movable block, and a stream over it.
class InputBlock {
public:
    InputBlock() = default;
    InputBlock(const InputBlock &) = delete;
    InputBlock &operator=(const InputBlock &) = delete;
    // Frees the block: every stream on it must be closed before.
    ~InputBlock();

    // Reads standard input to its end; false with a message in `error`
    // when it cannot be read, or holds 2 GiB or more (more than a memory
    // stream can address).
    bool read(std::string &error);

    // A new stream reading the bytes read (tavOpen on the block); null when
    // memory runs out or nothing was read.
    HTAV open();

private:
    bool grow(uint32_t to);

    HGLOBAL block_ = nullptr;
    void *data_ = nullptr; // the block's data: memory streams read through this variable
    uint32_t capacity_ = 0;
    uint32_t size_ = 0; // bytes of standard input in the block
};

// FILE in messages: "-" is standard input.
std::string shown_name(const char *path);

// The compound file FILE of a command that reads one, as a plain stream to
// open its root in: "-" is standard input, read whole into `input` (which
// must outlive the stream), any other path the file there. Null, with the
// cause in `error` ("FILE: is a directory" ...), when it cannot be opened.
HTAV open_input(const char *path, InputBlock &input, std::string &error);

// `pack DIR -`: packs `dir` into an unnamed temporary file (in $TMPDIR, else
// /tmp) and copies it to standard output. Prints what went wrong to
// standard error and returns the exit status.
int pack_to_standard_output(const char *dir);

} // namespace ka::tools::cfb

#endif
