// The data side of `ka-cfb pack`: the compound file it writes, as the
// library writer's container, and the copy of each packed file's bytes
// into its stream.
//
// The container is a hook stream over the output's file descriptor with a
// large write-back buffer: the library's many small writes (directory,
// tables, small streams) reach the kernel in big pieces, and the file's
// blocks are allocated ahead of them. A packed file's bytes do not pass the
// library: the writer reserves the sectors its stream takes at the
// container's end (reserve_sector_run), and the file is read with pread
// straight into them, into the write-back buffer for short runs and in
// pieces of 256 KiB that end on 256 KiB boundaries of the output for long
// ones. What remains (the last part of a buffer's worth, all of a small
// file) is read and written with tavWrite.
//
// Inputs are read, never mapped, and nothing runs in another thread: a file
// cut short while it is copied ends its reads early, and the pack fails
// with a message.
#ifndef KA_CFB_PACK_OUTPUT_H
#define KA_CFB_PACK_OUTPUT_H

#include "ka_xbm2/ka_xbm2.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ka::tools::cfb {

class OutputFile {
public:
    // The write-back buffer's size: the writer's writes reach the kernel in
    // pieces of up to this many bytes.
    static constexpr size_t kCapacity = 8 << 20;

    // The output, open for writing as fd (not owned).
    explicit OutputFile(int fd);
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // The container stream (a hook stream on this object); null when it
    // cannot be made.
    HTAV Open();
    // Writes what is buffered and gives back the space allocated beyond the
    // data; false on any failure (errno tells why).
    bool Finish();
    // Whether a write to the output failed (rather than the library
    // refusing a write).
    bool Failed() const { return failed_; }
    // Why the first failed write to the output failed (an errno value).
    int Error() const { return error_; }

    // Copies the regular file open as `in`, whose size was measured as
    // `size`, into `stream` (a stream of the file this object contains,
    // standing at its start): "" when every byte went in, otherwise what
    // went wrong, for a message.
    std::string CopyInto(HTAV stream, int in, uint64_t size);

private:
    static intptr_t Hook(void *cookie, int32_t op, void *arg, int32_t n);
    int32_t Write(const uint8_t *data, int32_t n);
    bool WriteAt(const uint8_t *data, size_t n, int64_t at);
    bool Flush();
    void Reserve(int64_t upTo);
    // Reads `length` bytes of `in` from inAt on into the output at `at`:
    // the bytes copied, fewer when `in` ended first or something failed
    // (err then says what).
    uint32_t PutRun(int in, uint64_t inAt, int64_t at, uint32_t length, std::string &err);
    // The buffer of one piece of a long run, made when first needed.
    uint8_t *Piece();

    int fd_;
    std::unique_ptr<uint8_t[]> buf_;
    std::unique_ptr<uint8_t[]> piece_; // one piece of a long run, made when first needed
    int64_t reserved_ = 0; // end of the range allocated (or tried) ahead; the file may be this long until Finish
    bool reserve_;         // a regular file, and no reservation has failed
    int64_t start_ = 0;    // file offset of buf_[0]
    size_t used_ = 0;      // bytes of buf_ that hold data
    int64_t pos_ = 0, end_ = 0;
    bool failed_ = false;
    int error_ = 0;
};

} // namespace ka::tools::cfb

#endif
