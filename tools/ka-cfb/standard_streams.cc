// Standard input in a movable block, the file a reading command opens, and
// pack's output through a temporary file to standard output.
#include "standard_streams.h"

#include "pack.h"

#include "atomic_output/atomic_output.h"

#include "ka_xbm2/compat.h"
#include "ka_xbm2/io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ka::tools::cfb {

namespace {

// A memory stream reads a block of at most 2 GiB, its end marker included.
constexpr uint32_t kMaxBlock = 0x80000000u;
constexpr uint32_t kFirstBlock = 1u << 20;

bool fail(const std::string &message) {
    std::fprintf(stderr, "ka-cfb: %s\n", message.c_str());
    return false;
}

} // namespace

InputBlock::~InputBlock() {
    if (block_ != nullptr)
        GlobalFree(block_);
}

bool InputBlock::grow(uint32_t to) {
    HGLOBAL grown =
        block_ == nullptr ? GlobalAlloc(GLOBAL_BLOCK_FLAGS, to) : GlobalReAlloc(block_, to, GLOBAL_BLOCK_FLAGS);
    if (grown == nullptr)
        return false;
    block_ = grown;
    data_ = GlobalLock(block_);
    capacity_ = to;
    return data_ != nullptr;
}

bool InputBlock::read(std::string &error) {
    // A file's length tells the size to make at once; a pipe's block grows.
    uint64_t want = kFirstBlock;
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
        if (at >= 0 && st.st_size >= at)
            want = static_cast<uint64_t>(st.st_size - at) + 1;
    }
    auto too_large = [&] {
        error = "standard input: 2 GiB or more, larger than a compound file can be";
        return false;
    };
    for (;;) {
        // One byte of the block stays free for the end marker. A full block
        // grows only once a further byte comes: a file's block, made to its
        // length at once, is never doubled for the end of the file.
        if (size_ + 1 >= capacity_) {
            char more;
            const ssize_t n = ::read(STDIN_FILENO, &more, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0)
                break;
            if (n < 0) {
                error = std::string("cannot read standard input: ") + std::strerror(errno);
                return false;
            }
            if (capacity_ == kMaxBlock)
                return too_large();
            const uint64_t next = std::max<uint64_t>(want, uint64_t{capacity_} * 2);
            if (!grow(static_cast<uint32_t>(std::min<uint64_t>(next, kMaxBlock)))) {
                error = "standard input: out of memory for its bytes";
                return false;
            }
            static_cast<char *>(data_)[size_++] = more;
            continue;
        }
        const ssize_t n = ::read(STDIN_FILENO, static_cast<char *>(data_) + size_, capacity_ - 1 - size_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        size_ += static_cast<uint32_t>(n);
    }
    if (block_ == nullptr && !grow(1)) {
        error = "standard input: out of memory for its bytes";
        return false;
    }
    // The data end before the block's last non-zero byte.
    static_cast<uint8_t *>(data_)[size_] = TAV_END_MARKER;
    return true;
}

HTAV InputBlock::open() {
    if (block_ == nullptr)
        return nullptr;
    TavSource src{};
    src.lpSource = &data_;
    src.dwMemSize = size_ + 1;
    src.fp = TAV_NO_FILE;
    return tavOpen(nullptr, &src, TAV_READ);
}

std::string shown_name(const char *path) { return std::strcmp(path, "-") == 0 ? "standard input" : path; }

HTAV open_input(const char *path, InputBlock &input, std::string &error) {
    if (std::strcmp(path, "-") == 0) {
        if (!input.read(error))
            return nullptr;
        HTAV file = input.open();
        if (!file)
            error = "standard input: out of memory for its stream";
        return file;
    }
    struct stat st;
    if (::stat(path, &st) != 0) {
        error = std::string(path) + ": " + std::strerror(errno);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        error = std::string(path) + ": is a directory";
        return nullptr;
    }
    std::string name(path);
    HTAV file = tavOpen(name.data(), nullptr, TAV_READ);
    if (!file)
        error = std::string(path) + ": cannot open: " + std::strerror(errno);
    return file;
}

int pack_to_standard_output(const char *dir) {
    // Taken first: a closed standard output is refused before its number
    // can be given to the temporary file.
    const int out = atomic_output::take_standard_output();
    if (out < 0)
        return fail(std::string("pack: cannot write standard output: ") + std::strerror(errno)), 1;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closeOut{out};
    const std::string folder = atomic_output::scratch_folder();
    const int fd = atomic_output::scratch_file(folder);
    if (fd < 0)
        return fail("pack: cannot make a temporary file in " + folder + ": " + std::strerror(errno)), 1;
    Closer closer{fd};
    // Pack writes a descriptor's /proc link as it stands.
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    if (const int status = Pack(dir, name.c_str(), "the temporary file in " + folder + " for standard output"))
        return status;
    if (!atomic_output::copy_file_to(fd, out))
        return fail(std::string("pack: cannot write standard output: ") + std::strerror(errno)), 1;
    return 0;
}

} // namespace ka::tools::cfb
