// One output file from open to commit: the unnamed temporary file in the
// target's directory and its linking into place, the named temporary where
// the file system has no unnamed files, and the direct opening of FIFOs and
// devices.
//
// Replacing a file that exists takes two steps, since a file can only be
// linked to a free name: it is linked to a fresh name beside the target,
// then renamed over it. Signals are blocked across the two (a few
// microseconds), so only SIGKILL can leave that fresh name behind, and only
// within that window.
#include "atomic_output.h"
#include "signal_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace atomic_output {

namespace {

std::atomic<bool> g_named_temporaries{false};

// How often a fresh name is tried before giving up (each is random: a clash
// means someone else is making names there too).
constexpr int kNameAttempts = 100;

// Keeps errno across the cleanup of a failed step.
template <typename F> bool fail_with(int error, F cleanup) {
    cleanup();
    errno = error;
    return false;
}

} // namespace

void use_named_temporaries(bool on) { g_named_temporaries.store(on); }

Output::~Output() { close(); }

bool Output::open(const std::string &path) {
    close();
    // The target is looked at again when it changes kind between the look
    // and the opening (a FIFO replaced by a file, say).
    for (int attempt = 0; attempt < 8; ++attempt) {
        Target t;
        if (!resolve(path, t))
            return false;
        target_ = t.through_proc ? path : t.path();
        if (t.through_proc)
            return open_direct(true);
        if (t.exists && S_ISDIR(t.st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (!t.exists || S_ISREG(t.st.st_mode))
            return open_temporary(t);
        if (open_direct(false))
            return true;
        if (errno != EAGAIN)
            return false;
    }
    errno = EAGAIN;
    return false;
}

// Opens what is not a regular file, as it stands. Through /proc, a regular
// file is one the caller holds open (standard output sent to a file): it is
// emptied, as the shell's ">" does. Fails with EAGAIN when the name has
// turned into a link or a regular file since it was looked at.
bool Output::open_direct(bool through_proc) {
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    const int fd = through_proc ? ::open(target_.c_str(), flags) : ::open(target_.c_str(), flags | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ELOOP && !through_proc)
            errno = EAGAIN;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail_with(errno, [&] { ::close(fd); });
    if (S_ISREG(st.st_mode)) {
        if (!through_proc)
            return fail_with(EAGAIN, [&] { ::close(fd); });
        if (::ftruncate(fd, 0) != 0)
            return fail_with(errno, [&] { ::close(fd); });
    }
    fd_ = fd;
    direct_ = true;
    return true;
}

// A new file or a regular one: an unnamed file in the same directory, with
// the old file's mode and owner when there is one. A file the caller may
// not write is not replaced either (as the shell's ">" would refuse it).
bool Output::open_temporary(const Target &t) {
    dir_fd_ = ::open(t.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0)
        return false;
    auto undo = [&] { close(); };
    if (t.exists && ::faccessat(dir_fd_, t.name.c_str(), W_OK, AT_EACCESS) != 0)
        return fail_with(errno, undo);
    name_ = t.name;
    existed_ = t.exists;
    // A new file gets the mode every new file of the user gets (the umask
    // applies); a replacing one gets the old mode below.
    const mode_t mode = t.exists ? 0600 : 0666;
    fd_ = g_named_temporaries.load() ? -1 : ::openat(dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd_ < 0) {
        const bool unsupported =
            g_named_temporaries.load() || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
        if (!unsupported || !open_named_temporary(mode))
            return fail_with(errno, undo);
    }
    if (t.exists && !copy_owner_and_mode(fd_, t.st))
        return fail_with(errno, undo);
    return true;
}

// The named stand-in: created and registered for removal with signals
// blocked, so that no signal can come between the two.
bool Output::open_named_temporary(mode_t mode) {
    for (int i = 0; i < kNameAttempts; ++i) {
        const std::string name = detail::fresh_name(name_);
        detail::SignalBlock block;
        fd_ = ::openat(dir_fd_, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd_ >= 0) {
            temp_name_ = name;
            guard_ = detail::guard_name(dir_fd_, name);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

// Links the unnamed file at `name` in the target's directory: by the
// descriptor itself where the process may (the shortest way: it needs
// privilege), else through /proc, which any user may do.
bool Output::link_as(const std::string &name) {
    if (::linkat(fd_, "", dir_fd_, name.c_str(), AT_EMPTY_PATH) == 0)
        return true;
    if (errno != ENOENT && errno != EPERM)
        return false;
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    return ::linkat(AT_FDCWD, proc, dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool Output::link_over_target() {
    if (!existed_ && link_as(name_))
        return true;
    if (!existed_ && errno != EEXIST)
        return false;
    for (int i = 0; i < kNameAttempts; ++i) {
        const std::string fresh = detail::fresh_name(name_);
        detail::SignalBlock block;
        if (link_as(fresh)) {
            if (::renameat(dir_fd_, fresh.c_str(), dir_fd_, name_.c_str()) == 0)
                return true;
            return fail_with(errno, [&] { ::unlinkat(dir_fd_, fresh.c_str(), 0); });
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

bool Output::commit() {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (direct_ || committed_) {
        committed_ = true;
        return true;
    }
    if (temp_name_.empty()) {
        if (!link_over_target())
            return fail_with(errno, [&] { close(); });
    } else {
        detail::SignalBlock block;
        if (::renameat(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str()) != 0)
            return fail_with(errno, [&] { close(); });
        detail::release_guard(guard_);
        guard_ = -1;
        temp_name_.clear();
    }
    committed_ = true;
    return true;
}

bool Output::close() {
    if (!temp_name_.empty()) {
        detail::SignalBlock block;
        ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
        detail::release_guard(guard_);
        guard_ = -1;
        temp_name_.clear();
    }
    bool ok = true;
    int error = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) {
        ok = false;
        error = errno;
    }
    if (dir_fd_ >= 0)
        ::close(dir_fd_);
    fd_ = dir_fd_ = -1;
    direct_ = committed_ = existed_ = false;
    name_.clear();
    if (!ok)
        errno = error;
    return ok;
}

FILE *open_stream(const Output &out) {
    const int fd = out.is_open() ? ::fcntl(out.fd(), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0) {
        errno = out.is_open() ? errno : EBADF;
        return nullptr;
    }
    FILE *stream = ::fdopen(fd, "wb");
    if (!stream)
        fail_with(errno, [&] { ::close(fd); });
    return stream;
}

} // namespace atomic_output
