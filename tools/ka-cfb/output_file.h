// The container that ka-cfb writes a compound file through: a hook stream
// of the stream layer over a file descriptor, which gathers the writer's
// writes in a large buffer and hands them to the kernel in big pieces,
// allocating the file's blocks ahead of them (pack and the in-place edits
// share it). Every failed write is kept, so that a failure the library
// does not report (a stream's last flush) still fails the file.
#ifndef KA_CFB_OUTPUT_FILE_H
#define KA_CFB_OUTPUT_FILE_H

#include "mapped_copy.h"

#include "ka_xbm2/io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ka::tools::cfb {

// The container: a hook stream over a file descriptor (not its own) with a
// write-back buffer. Writes that continue or overlap the buffered range go
// into it (the writer's appends, and its returns into the mini stream's last
// sector); any other write first flushes the buffer.
class OutputFile {
public:
    static constexpr size_t kCapacity = 8 << 20;

    // readable: fd was opened for reading too, which a shared mapping needs.
    OutputFile(int fd, bool readable) : fd_(fd), buf_(new uint8_t[kCapacity]) {
        struct stat st;
        reserve_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        cpu_set_t cpus;
        const unsigned usable =
            sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<unsigned>(CPU_COUNT(&cpus)) : 1;
        if (readable && usable >= kMinThreads)
            threads_ = std::min(kMaxThreads, usable);
    }
    // Writes what is buffered and gives back the space reserved beyond the
    // data; false on any failure.
    bool Finish() {
        bool ok = Flush() && !failed_;
        if (ok && reserved_ != 0)
            ok = ::ftruncate(fd_, end_) == 0;
        return ok;
    }
    // Whether the last write failed for the file's sake (not for the size).
    bool Failed() const { return failed_; }
    // Why the first failed write failed (an errno value).
    int Error() const { return error_; }
    // Pieces of this size or more (never the buffer's own) are copied by
    // several threads, when CopiesInParallel(): threads and mappings cost
    // more than they gain on less.
    static constexpr size_t kParallelMin = 2 * kCapacity;
    // Whether pieces of kParallelMin bytes or more are copied by several threads.
    bool CopiesInParallel() const { return reserve_ && threads_ > 1; }
    HTAV Open() {
        TavSource src{};
        src.lpSource = this;
        src.lpfnHook = &OutputFile::Hook;
        return tavOpen(nullptr, &src, TAV_WRITE);
    }

private:
    static intptr_t Hook(void *cookie, int32_t op, void *arg, int32_t n) {
        auto *f = static_cast<OutputFile *>(cookie);
        switch (op) {
        case TAV_HOOK_OPEN:
            return reinterpret_cast<intptr_t>(cookie);
        case TAV_HOOK_WRITE:
            return f->Write(static_cast<const uint8_t *>(arg), n);
        case TAV_HOOK_SEEK: {
            const int64_t off = *static_cast<int32_t *>(arg);
            const int64_t to = n == TAV_SEEK_SET   ? off
                               : n == TAV_SEEK_CUR ? f->pos_ + off
                               : n == TAV_SEEK_END ? f->end_ + off
                                                   : -1;
            if (to < 0 || to > 0x7FFFFFFF)
                return -1;
            f->pos_ = to;
            return static_cast<intptr_t>(to);
        }
        case TAV_HOOK_CLOSE:
            return 0;
        }
        return -1;
    }
    int32_t Write(const uint8_t *data, int32_t n) {
        if (n <= 0 || failed_)
            return 0;
        const int64_t len = n;
        if (!(pos_ >= start_ && pos_ <= start_ + static_cast<int64_t>(used_) &&
              pos_ + len <= start_ + static_cast<int64_t>(kCapacity))) {
            if (!Flush())
                return 0;
            start_ = pos_;
            if (len >= static_cast<int64_t>(kCapacity)) {
                if (!WriteAt(data, static_cast<size_t>(len), pos_))
                    return 0;
                pos_ += len;
                start_ = pos_;
                end_ = std::max(end_, pos_);
                return n;
            }
        }
        std::memcpy(buf_.get() + (pos_ - start_), data, static_cast<size_t>(len));
        pos_ += len;
        used_ = std::max(used_, static_cast<size_t>(pos_ - start_));
        end_ = std::max(end_, pos_);
        return n;
    }
    bool WriteAt(const uint8_t *data, size_t n, int64_t at) {
        Reserve(at + static_cast<int64_t>(n));
        // Only into blocks allocated ahead: a mapping cannot grow the file.
        const bool ok = n >= kParallelMin && CopiesInParallel() ? CopyIntoFile(fd_, at, data, n, threads_)
                                                                : WriteFully(fd_, data, n, at);
        if (!ok && !failed_)
            error_ = errno != 0 ? errno : EIO; // a mapped copy that faulted sets none
        failed_ = failed_ || !ok;
        return ok;
    }
    bool Flush() {
        if (used_ && !WriteAt(buf_.get(), used_, start_))
            return false;
        start_ += static_cast<int64_t>(used_);
        used_ = 0;
        return true;
    }

    // Allocates the file's blocks ahead of the writes, in steps that grow
    // with the file (at least 8 MiB, at most 256 MiB): writes into blocks
    // that already exist cost the file system less than growing the file
    // block by block. Where the file system cannot do it, writes simply
    // extend the file; a reservation that fails is not tried again (it may
    // have allocated part of its range: Finish cuts the file back to the
    // data either way).
    void Reserve(int64_t upTo) {
        if (upTo <= reserved_ || !reserve_)
            return;
        const int64_t step = std::clamp<int64_t>(reserved_, kMinReserve, kMaxReserve);
        const int64_t to = std::max(upTo, reserved_ + step);
        const bool done = ::fallocate(fd_, 0, reserved_, to - reserved_) == 0;
        reserved_ = to;
        reserve_ = done;
    }

    static constexpr int64_t kMinReserve = 8 << 20;
    static constexpr int64_t kMaxReserve = 256 << 20;
    // A copy through mappings takes up to twice the processor time of one
    // pwrite (each page is zeroed when first touched, then copied), so it
    // is used only with at least kMinThreads processors to run it; beyond
    // kMaxThreads the page cache's locks and the memory bus are the limit.
    static constexpr unsigned kMinThreads = 4;
    static constexpr unsigned kMaxThreads = 8;

    int fd_;
    std::unique_ptr<uint8_t[]> buf_;
    int64_t reserved_ = 0; // end of the range allocated (or tried) ahead; the file may be this long until Finish
    bool reserve_;         // a regular file, and no reservation has failed
    unsigned threads_ = 0; // threads copying large pieces through mappings; 0: all with pwrite
    int64_t start_ = 0;    // file offset of buf_[0]
    size_t used_ = 0;      // bytes of buf_ that hold data
    int64_t pos_ = 0, end_ = 0;
    bool failed_ = false;
    int error_ = 0;
};

} // namespace ka::tools::cfb

#endif
