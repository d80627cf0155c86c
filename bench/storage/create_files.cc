// storage_create_files DIR OUT [descending]: writes every file of the folder
// DIR as a stream of the root of a new compound file OUT, through the
// library's exported functions and nothing else, in ascending name order
// (or descending): what a caller does that lists a folder, sorts it and
// creates one stream per file. Used by create_compare.sh to time creating
// many streams against gsf createole on the same files.
//
// storage_create_files -n COUNT OUT [descending]: the same with COUNT
// streams named f00000, f00001, ... of 16 bytes each and no input files, so
// that the time is the library's and the output's alone.
#include "ka_xbm2/ka_xbm2.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> SortedFiles(const std::string &dir, bool descending) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (e->d_type == DT_REG)
                names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    if (descending)
        std::reverse(names.begin(), names.end());
    return names;
}

// Reads a whole file into buf; false when it cannot.
bool ReadWhole(const std::string &path, std::vector<char> &buf) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    buf.resize(ok ? size_t(st.st_size) : 0);
    for (size_t done = 0; ok && done < buf.size();) {
        const ssize_t r = read(fd, buf.data() + done, buf.size() - done);
        ok = r > 0;
        done += ok ? size_t(r) : 0;
    }
    close(fd);
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DIR OUT [descending]\n", argv[0]);
        return 2;
    }
    const bool generated = std::string(argv[1]) == "-n";
    if (generated && argc < 4) {
        std::fprintf(stderr, "usage: %s -n COUNT OUT [descending]\n", argv[0]);
        return 2;
    }
    const int first = generated ? 2 : 1;
    const std::string dir = argv[first];
    std::string out = argv[first + 1];
    const bool descending = argc > first + 2 && std::string(argv[first + 2]) == "descending";
    HTAV c = tavOpen(out.data(), nullptr, TAV_WRITE);
    HTAV root = c ? tavCreateStorage(c, nullptr, "Root Entry") : nullptr;
    if (!root) {
        std::fprintf(stderr, "cannot create %s\n", out.c_str());
        return 1;
    }
    std::vector<char> data;
    bool ok = true;
    std::vector<std::string> names;
    if (generated) {
        const int count = std::atoi(dir.c_str());
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%05d", descending ? count - 1 - i : i);
            names.emplace_back(name);
        }
        data.assign(16, 'x');
    } else {
        names = SortedFiles(dir, descending);
    }
    for (const std::string &name : names) {
        HTAV s = tavCreateStream(root, name.c_str());
        ok = s && (generated || ReadWhole(dir + "/" + name, data)) &&
             (data.empty() || tavWrite(s, data.data(), int32_t(data.size())) == int32_t(data.size()));
        if (s)
            tavCloseStream(s);
        if (!ok) {
            std::fprintf(stderr, "cannot write %s\n", name.c_str());
            break;
        }
    }
    const bool closed = tavCloseStorage(root) == 0;
    const bool flushed = tavClose(c) == 0;
    return ok && closed && flushed ? 0 : 1;
}
