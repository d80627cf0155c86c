// The output file: written under a temporary name beside the final one and
// renamed at the end, so that the output name only ever holds a complete
// file (or whatever was there before a failed run).
#include "velt2.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace velt2 {
namespace {

// Creates a new file under temp, whose last six characters are replaced by
// random ones, and returns its descriptor (or -1). The file gets the
// permissions any new file of the user gets, through the process's file
// creation mask as every open applies it: mkstemp would make it private,
// and learning the mask means setting it, which would change it for a
// moment for every other thread of the host creating files.
int create_temp(std::string &temp) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const size_t at = temp.size() - 6;
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return -1;
        for (size_t i = 0; i < sizeof random; ++i)
            temp[at + i] = kLetters[random[i] % (sizeof kLetters - 1)];
        const int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

bool OutputFile::create(const std::string &name) {
    discard();
    if (name.empty())
        return false;
    const size_t slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.empty())
        return false;
    std::string temp = dir + "." + base + ".velt2-XXXXXX";
    const int fd = create_temp(temp);
    if (fd < 0)
        return false;
    fp_ = fdopen(fd, "wb");
    if (!fp_) {
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    name_ = name;
    temp_ = temp;
    return true;
}

bool OutputFile::commit() {
    if (!fp_)
        return false;
    const bool written = std::fflush(fp_) == 0 && !std::ferror(fp_);
    const bool closed = std::fclose(fp_) == 0;
    fp_ = nullptr;
    if (!written || !closed || std::rename(temp_.c_str(), name_.c_str()) != 0) {
        unlink(temp_.c_str());
        return false;
    }
    return true;
}

void OutputFile::discard() {
    if (!fp_)
        return;
    std::fclose(fp_);
    fp_ = nullptr;
    unlink(temp_.c_str());
}

} // namespace velt2
