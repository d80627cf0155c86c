// Replays fuzz seeds without libFuzzer: calls LLVMFuzzerTestOneInput on every
// file named on the command line or found in the folders named there. Used
// to run each target's seed corpus as an ordinary test.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

int replay_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    return 1;
}

int replay(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return -1;
    }
    if (!S_ISDIR(st.st_mode))
        return replay_file(path);
    int n = 0;
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') {
                const int r = replay(path + "/" + e->d_name);
                if (r < 0)
                    return r;
                n += r;
            }
        closedir(d);
    }
    return n;
}

} // namespace

int main(int argc, char **argv) {
    int total = 0;
    for (int i = 1; i < argc; ++i) {
        const int r = replay(argv[i]);
        if (r < 0)
            return 1;
        total += r;
    }
    std::printf("replayed %d inputs\n", total);
    return total > 0 ? 0 : 1;
}
