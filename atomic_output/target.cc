// Where an output name leads: its symbolic links followed one by one, so
// that the directory and the name at the end are known (the temporary file
// must be made there, and renamed onto that name), and whether that end
// can be written.
#include "atomic_output.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace atomic_output {

namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;

// Splits p into its directory and last name; false when p ends in a slash
// (or is empty), so names no file.
bool split(const std::string &p, std::string &dir, std::string &name) {
    const size_t slash = p.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : p.substr(0, slash);
    name = slash == std::string::npos ? p : p.substr(slash + 1);
    return !name.empty();
}

// Whether the link at dir/... is one of /proc's links to an open file
// (/proc/self/fd/1 for /dev/stdout): what it reads as is no path to follow
// ("pipe:[1234]", "/tmp/x (deleted)"), only the kernel can open it.
bool in_proc(const std::string &dir) {
    struct statfs fs {};
    return statfs(dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

} // namespace

std::string Target::path() const { return dir == "/" ? "/" + name : dir + "/" + name; }

bool resolve(const std::string &path, Target &t) {
    t = Target{};
    std::string p = path;
    for (int links = 0;; ++links) {
        if (!split(p, t.dir, t.name)) {
            errno = p.empty() ? ENOENT : EISDIR;
            return false;
        }
        if (::lstat(p.c_str(), &t.st) != 0) {
            t.st = {};
            return errno == ENOENT; // a new name (its directory is looked at when opened)
        }
        t.exists = true;
        if (!S_ISLNK(t.st.st_mode))
            return true;
        if (in_proc(t.dir)) {
            t.through_proc = true;
            return true;
        }
        if (links == kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
        if (n <= 0 || static_cast<size_t>(n) == sizeof buf) {
            if (n >= 0)
                errno = n == 0 ? ENOENT : ENAMETOOLONG;
            return false;
        }
        const std::string to(buf, static_cast<size_t>(n));
        // A relative link is read from the directory that holds it.
        p = to[0] == '/' ? to : t.dir == "/" ? "/" + to : t.dir + "/" + to;
        t.exists = false;
    }
}

int check_writable(const std::string &path) {
    Target t;
    if (!resolve(path, t))
        return errno;
    if (t.through_proc)
        return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
    const std::string file = t.path();
    if (t.exists) {
        if (S_ISDIR(t.st.st_mode))
            return EISDIR;
        if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0)
            return errno;
        if (!S_ISREG(t.st.st_mode))
            return 0; // written as it stands
    }
    // A regular file or a new one: the temporary file is made in the
    // directory, and renamed there.
    struct stat dir {};
    if (::stat(t.dir.c_str(), &dir) != 0)
        return errno;
    if (!S_ISDIR(dir.st_mode))
        return ENOTDIR;
    return ::faccessat(AT_FDCWD, t.dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

bool copy_owner_and_mode(int fd, const struct stat &from) {
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return false;
    // The owner first: a change of owner clears the set-id bits.
    if ((now.st_uid != from.st_uid || now.st_gid != from.st_gid) && ::fchown(fd, from.st_uid, from.st_gid) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), from.st_gid); // a user may still give a group of theirs
    return ::fchmod(fd, from.st_mode & 07777) == 0;
}

} // namespace atomic_output
