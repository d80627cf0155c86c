// The output file: written under a temporary name beside the final one and
// renamed at the end, so that the output name only ever holds a complete
// file (or whatever was there before a failed run).
#include "velt2.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace velt2 {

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
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    // mkstemp makes the file private; the result should get the permissions
    // any new file of the user gets.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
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
