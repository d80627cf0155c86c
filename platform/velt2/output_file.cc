// The output file: an atomic_output::Output (a temporary file beside the
// target, linked into place when whole; a FIFO or a device written as it
// stands) with a stdio stream for the writers. The stream writes through a
// duplicate of the output's descriptor, so that closing it, which tells
// whether every write reached the file, leaves the output open to commit.
#include "velt2.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velt2 {

bool OutputFile::create(const std::string &name) {
    close();
    if (name.empty() || !out_.open(name))
        return false;
    const int fd = ::fcntl(out_.fd(), F_DUPFD_CLOEXEC, 0);
    fp_ = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!fp_) {
        if (fd >= 0)
            ::close(fd);
        out_.discard();
        return false;
    }
    return true;
}

bool OutputFile::commit() {
    if (!fp_)
        return false;
    const bool written = std::fflush(fp_) == 0 && !std::ferror(fp_);
    const bool closed = std::fclose(fp_) == 0;
    fp_ = nullptr;
    if (!written || !closed) {
        out_.discard();
        return false;
    }
    return out_.commit();
}

bool OutputFile::append(const std::string &text) {
    if (fp_ || !out_.is_open())
        return false;
    // The stream's duplicate shared this descriptor's offset: the end.
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(out_.fd(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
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
