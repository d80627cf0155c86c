// What ka-xbm2 finds out about its input before the filter sees it, and
// the reading of an input into memory.
#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ka::tools::xbm2 {

namespace {

// A memory stream holds less than 2 GiB, its end marker included.
constexpr size_t kMaxMemoryInput = 0x7FFFFFFF - 1;

// The input's status, through its descriptor for standard input; false with
// errno set.
bool status_of(const Input &in, struct stat &st) {
    return in.standard ? ::fstat(STDIN_FILENO, &st) == 0 : ::stat(in.path.c_str(), &st) == 0;
}

// The input opened for reading without waiting for a writer (a FIFO), or
// standard input's descriptor; -1 with errno set.
int open_input(const Input &in, int extra_flags) {
    return in.standard ? STDIN_FILENO : ::open(in.path.c_str(), O_RDONLY | O_CLOEXEC | extra_flags);
}

// What a message that refuses an input by name suggests instead.
constexpr char kOtherInputs[] = "(leave out --input=file, or give --input=memory or --input=hook)";

// Whether the input is standard input on a regular file, standing past its
// start.
bool past_start(const Input &in) {
    struct stat st {};
    return in.standard && ::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) &&
           ::lseek(STDIN_FILENO, 0, SEEK_CUR) > 0;
}

void close_input(const Input &in, int fd) {
    if (!in.standard && fd >= 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
    }
}

} // namespace

Input::Input(const std::string &arg)
    : standard(arg == "-"), shown(standard ? "standard input" : arg), path(standard ? "/dev/stdin" : arg) {}

InputMode resolve_input(InputMode asked, const Input &in) {
    if (asked != InputMode::kAuto)
        return asked;
    // An input that cannot be looked at goes by name: the filter finds out,
    // and says so.
    struct stat st {};
    return !status_of(in, st) || (S_ISREG(st.st_mode) && !past_start(in)) ? InputMode::kFile : InputMode::kMemory;
}

std::string unreadable(const Input &in) {
    if (in.standard) {
        const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
        if (flags < 0)
            return std::strerror(errno);
        if ((flags & O_ACCMODE) == O_WRONLY)
            return std::strerror(EBADF);
    } else if (::access(in.path.c_str(), R_OK) != 0) {
        return std::strerror(errno);
    }
    struct stat st {};
    if (status_of(in, st) && S_ISDIR(st.st_mode))
        return std::strerror(EISDIR);
    return "";
}

bool readable_by_name(const Input &in) {
    struct stat st {};
    return status_of(in, st) && S_ISREG(st.st_mode) && !past_start(in);
}

bool is_directory(const Input &in) {
    struct stat st {};
    return status_of(in, st) && S_ISDIR(st.st_mode);
}

bool is_unseekable(const Input &in) {
    struct stat st {};
    if (!status_of(in, st))
        return false; // the filter finds out, and says so
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return true;
    if (!S_ISCHR(st.st_mode))
        return false;
    // A character device may seek (/dev/zero) or not (a terminal).
    const int fd = open_input(in, O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    const bool pipe_like = ::lseek(fd, 0, SEEK_CUR) < 0 && errno == ESPIPE;
    close_input(in, fd);
    return pipe_like;
}

std::string unseekable_by_name() {
    return std::string("a pipe or a terminal cannot be read by name, since the filter seeks in the files it opens ") +
           kOtherInputs;
}

std::string past_start_by_name(const Input &in) {
    if (!past_start(in))
        return "";
    return std::string("it stands past the start of its file, and read by name it would be read from the start ") +
           kOtherInputs;
}

bool read_whole(const Input &in, std::string &out, const std::function<void(int64_t)> &on_read) {
    const int fd = open_input(in, 0);
    if (fd < 0)
        return false;
    out.clear();
    std::vector<char> chunk(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const bool ok = n == 0;
            close_input(in, fd);
            return ok;
        }
        if (out.size() + static_cast<size_t>(n) > kMaxMemoryInput) {
            close_input(in, fd);
            errno = EFBIG;
            return false;
        }
        out.append(chunk.data(), static_cast<size_t>(n));
        if (on_read)
            on_read(static_cast<int64_t>(out.size()));
    }
}

} // namespace ka::tools::xbm2
