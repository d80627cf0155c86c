// Standard output taken for data, scratch files for output that must be
// whole before it goes to a descriptor the caller holds (standard output
// sent to a file), and the copy of such a file to that descriptor.
#include "atomic_output.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace atomic_output {

int take_standard_output() {
    std::fflush(stdout);
    const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (out >= 0)
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return out;
}

std::string scratch_folder() {
    const char *dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

int scratch_file(const std::string &dir) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    std::string name = dir + "/scratch.XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.c_str());
    return fd;
}

bool copy_file_to(int from, int to) {
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::sendfile(to, from, &at, 1u << 30);
        if (n > 0)
            continue;
        if (n == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        break; // an output sendfile cannot write (one opened to append): by hand
    }
    static char buf[1 << 16];
    for (;;) {
        const ssize_t got = ::pread(from, buf, sizeof buf, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        for (ssize_t done = 0; done < got;) {
            const ssize_t w = ::write(to, buf + done, static_cast<size_t>(got - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                if (w == 0)
                    errno = EIO;
                return false;
            }
            done += w;
        }
        at += got;
    }
}

} // namespace atomic_output
