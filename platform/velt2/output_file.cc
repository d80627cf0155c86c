// The output file: an atomic_output::Output (a temporary file beside the
// target, linked into place when whole; a FIFO or a device written as it
// stands) with a stdio stream for the writers, over a duplicate of the
// output's descriptor: closing it, which tells whether every write reached
// the file, leaves the output open to commit.
#include "velt2.h"

#include <unistd.h>

#include <cerrno>

namespace velt2 {

namespace {

// Runs `clean_up` without letting it change errno, which tells the caller
// why the step before it failed.
template <typename F> void keeping_errno(F &&clean_up) {
    const int error = errno;
    clean_up();
    errno = error;
}

} // namespace

bool OutputFile::create(const std::string &name) {
    close();
    if (name.empty() || !out_.open(name))
        return false;
    fp_ = atomic_output::open_stream(out_);
    if (!fp_)
        keeping_errno([&] { out_.discard(); });
    return fp_ != nullptr;
}

bool OutputFile::commit() {
    if (!fp_)
        return false;
    const bool flushed = std::fflush(fp_) == 0;
    int error = errno;
    // A write that failed before without being told (an error left on the
    // stream) has lost its reason.
    const bool written = flushed && !std::ferror(fp_);
    if (flushed && !written)
        error = EIO;
    const bool closed = std::fclose(fp_) == 0;
    if (written && !closed)
        error = errno;
    fp_ = nullptr;
    if (!written || !closed) {
        out_.discard();
        errno = error;
        return false;
    }
    return out_.commit();
}

bool OutputFile::append(const char *text, size_t n) {
    if (fp_ || !out_.is_open())
        return false;
    // The stream's duplicate shared this descriptor's offset: the end.
    for (size_t done = 0; done < n;) {
        const ssize_t w = ::write(out_.fd(), text + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

void OutputFile::close() {
    if (fp_) {
        std::fclose(fp_);
        fp_ = nullptr;
    }
    out_.close();
}

} // namespace velt2
