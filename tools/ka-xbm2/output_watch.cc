// The host's watch over the output file: before and after the import, and
// the undoing of an import that failed or was stopped too late. Putting the old file back is a
// copy of its bytes into a new file that replaces the import's, so that the
// name goes from the new file to the old contents in one step.
#include "output_watch.h"

#include "atomic_output/atomic_output.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace ka::tools::xbm2 {

OutputWatch::OutputWatch(const std::string &name) : name_(name), exceptions_(std::uncaught_exceptions()) {
    atomic_output::Target t;
    if (!atomic_output::resolve(name, t))
        return; // the import will fail to open it, and say so
    file_ = t.path();
    direct_ = t.through_proc || (t.exists && !S_ISREG(t.st.st_mode));
    existed_ = ::stat(name.c_str(), &before_) == 0;
    if (existed_ && !direct_)
        old_fd_ = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

OutputWatch::~OutputWatch() {
    if (std::uncaught_exceptions() > exceptions_) {
        try {
            undo();
        } catch (...) {
            // Nothing more can be done while the exception goes on.
        }
    }
    if (old_fd_ >= 0)
        ::close(old_fd_);
}

bool OutputWatch::written() const {
    struct stat after {};
    if (::stat(name_.c_str(), &after) != 0)
        return false;
    return !existed_ || after.st_ino != before_.st_ino || after.st_dev != before_.st_dev ||
           after.st_size != before_.st_size || after.st_mtim.tv_sec != before_.st_mtim.tv_sec ||
           after.st_mtim.tv_nsec != before_.st_mtim.tv_nsec;
}

bool OutputWatch::undo() {
    if (direct_ || !written())
        return true;
    if (old_fd_ >= 0)
        return restore();
    // Nothing stood there (or nothing readable): the new file goes, and a
    // link that led to it stays.
    return ::unlink(file_.c_str()) == 0 || errno == ENOENT;
}

bool OutputWatch::restore() {
    struct stat old {};
    if (::fstat(old_fd_, &old) != 0)
        return false;
    atomic_output::Output out;
    if (!out.open(name_))
        return false;
    off_t at = 0;
    while (at < old.st_size) {
        const ssize_t n = ::sendfile(out.fd(), old_fd_, &at, static_cast<size_t>(old.st_size - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
    }
    const timespec times[2] = {old.st_atim, old.st_mtim};
    return atomic_output::copy_owner_and_mode(out.fd(), old) && ::futimens(out.fd(), times) == 0 && out.commit() &&
           out.close();
}

std::string unwritable(const std::string &name) {
    const int error = atomic_output::check_writable(name);
    return error == 0 ? std::string() : std::strerror(error);
}

bool is_standard_output(const std::string &name) {
    struct stat out {
    }, file{};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(name.c_str(), &file) == 0 && out.st_dev == file.st_dev &&
           out.st_ino == file.st_ino;
}

} // namespace ka::tools::xbm2
