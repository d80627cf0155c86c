// The compound file `ka-cfb pack` writes, and the copy of packed files into
// its streams: see pack_output.h.
#include "pack_output.h"

#include "fd_io.h"

#include "storage/tool_interface.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ka::tools::cfb {

namespace {

// Pieces of a long run: large enough that the kernel takes them in few
// calls, small enough to stay in the processor's cache between the read and
// the write. Pieces of 1 MiB measured slower and far less even: the page
// cache then asks for large contiguous pages, which the kernel may first
// have to gather or prepare.
constexpr size_t kPiece = 256 << 10;
// Runs up to this long that continue the write-back buffer are read into it.
constexpr uint32_t kBufferedRun = 1 << 20;
constexpr int64_t kMinReserve = 8 << 20;
constexpr int64_t kMaxReserve = 256 << 20;

} // namespace

OutputFile::OutputFile(int fd) : fd_(fd), buf_(new uint8_t[kCapacity]) {
    struct stat st;
    reserve_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

HTAV OutputFile::Open() {
    TavSource src{};
    src.lpSource = this;
    src.lpfnHook = &OutputFile::Hook;
    return tavOpen(nullptr, &src, TAV_WRITE);
}

bool OutputFile::Finish() {
    bool ok = Flush() && !failed_;
    if (ok && reserved_ != 0)
        ok = ::ftruncate(fd_, end_) == 0;
    return ok;
}

intptr_t OutputFile::Hook(void *cookie, int32_t op, void *arg, int32_t n) {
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

// Writes that continue or overlap the buffered range go into the buffer
// (the writer's appends, and its returns into the mini stream's last
// sector); any other write first flushes it, and one larger than the buffer
// goes to the file as it is.
int32_t OutputFile::Write(const uint8_t *data, int32_t n) {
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

bool OutputFile::WriteAt(const uint8_t *data, size_t n, int64_t at) {
    Reserve(at + static_cast<int64_t>(n));
    const bool ok = pwrite_full(fd_, data, n, at);
    if (!ok && !failed_)
        error_ = errno;
    failed_ = failed_ || !ok;
    return ok;
}

bool OutputFile::Flush() {
    if (used_ && !WriteAt(buf_.get(), used_, start_))
        return false;
    start_ += static_cast<int64_t>(used_);
    used_ = 0;
    return true;
}

// Allocates the file's blocks ahead of the writes, in steps that grow with
// the file (at least 8 MiB, at most 256 MiB): writes into blocks that
// already exist cost the file system less than growing the file block by
// block. Where the file system cannot do it, writes simply extend the file;
// a reservation that fails is not tried again (it may have allocated part
// of its range: Finish cuts the file back to the data either way).
void OutputFile::Reserve(int64_t upTo) {
    if (upTo <= reserved_ || !reserve_)
        return;
    const int64_t step = std::clamp<int64_t>(reserved_, kMinReserve, kMaxReserve);
    const int64_t to = std::max(upTo, reserved_ + step);
    const bool done = ::fallocate(fd_, 0, reserved_, to - reserved_) == 0;
    reserved_ = to;
    reserve_ = done;
}

uint32_t OutputFile::PutRun(int in, uint64_t inAt, int64_t at, uint32_t length, std::string &err) {
    if (failed_) {
        err = "cannot copy its data into the compound file";
        return 0;
    }
    if (at == start_ + static_cast<int64_t>(used_) && length <= kBufferedRun && used_ + length <= kCapacity) {
        // A short run right after the buffered bytes: read into the buffer.
        const ssize_t got = pread_full(in, buf_.get() + used_, length, inAt);
        if (got < 0) {
            err = std::strerror(errno);
            return 0;
        }
        used_ += static_cast<size_t>(got);
        end_ = std::max(end_, start_ + static_cast<int64_t>(used_));
        return static_cast<uint32_t>(got);
    }
    const int64_t runEnd = at + length;
    Reserve(runEnd);
    uint8_t *piece = Piece();
    int64_t to = at;
    while (to < runEnd) {
        // Pieces end on multiples of kPiece in the output.
        const size_t n = static_cast<size_t>(std::min<int64_t>(runEnd - to, kPiece - to % kPiece));
        const ssize_t got = pread_full(in, piece, n, inAt + static_cast<uint64_t>(to - at));
        if (got < 0) {
            err = std::strerror(errno);
            break;
        }
        if (got > 0 && !WriteAt(piece, static_cast<size_t>(got), to)) {
            err = "cannot copy its data into the compound file";
            break;
        }
        to += got;
        end_ = std::max(end_, to);
        if (static_cast<size_t>(got) < n)
            break; // the file ended
    }
    return static_cast<uint32_t>(to - at);
}

uint8_t *OutputFile::Piece() {
    if (!piece_)
        piece_.reset(new uint8_t[kPiece]);
    return piece_.get();
}

std::string OutputFile::CopyInto(HTAV stream, int in, uint64_t size) {
    const auto cutShort = [size](uint64_t got) {
        return "the file was cut short while it was packed (" + std::to_string(got) + " of " + std::to_string(size) +
               " bytes read)";
    };
    uint64_t done = 0;
    ka::storage::FileRun run{};
    if (size >= 4096 && size < 0x80000000u &&
        ka::storage::reserve_sector_run(stream, static_cast<uint32_t>(size), run)) {
        std::string err;
        done = PutRun(in, 0, run.offset, run.length, err);
        if (!err.empty())
            return err;
        if (done < run.length)
            return cutShort(done);
    }
    // The rest through tavWrite, up to the file's end as it is now.
    uint8_t *piece = Piece();
    for (;;) {
        const ssize_t got = pread_full(in, piece, kPiece, done);
        if (got < 0)
            return std::strerror(errno);
        if (got == 0)
            break;
        if (tavWrite(stream, piece, static_cast<int32_t>(got)) != static_cast<int32_t>(got))
            return failed_ ? "cannot copy its data into the compound file"
                           : "cannot write its data (the compound file would reach 2 GiB)";
        done += static_cast<uint64_t>(got);
    }
    return done < size ? cutShort(done) : "";
}

} // namespace ka::tools::cfb
