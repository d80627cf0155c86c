// storage_dlopen_read LIBRARY FILE STREAM [CALL]: reads one stream of the
// root storage of a compound file the way a host of the library does: it
// loads LIBRARY (libka_xbm2.so) with dlopen, finds the exported functions
// with dlsym, opens FILE with tavOpen, the root with tavOpenStorage and the
// stream with tavOpenStream, and calls tavRead with CALL bytes (4096 unless
// given) until it returns 0 or less. Prints the byte count delivered on
// standard output; exits 0 when the last call returned 0 (the end of the
// stream), 1 on any failure. Used by read_compare.sh.
#include "ka_xbm2/io.h"
#include "ka_xbm2/storage.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <vector>

namespace {

// The exported functions the host calls, found by name.
struct Library {
    decltype(&tavOpen) open = nullptr;
    decltype(&tavClose) close = nullptr;
    decltype(&tavRead) read = nullptr;
    decltype(&tavOpenStorage) openStorage = nullptr;
    decltype(&tavCloseStorage) closeStorage = nullptr;
    decltype(&tavOpenStream) openStream = nullptr;
    decltype(&tavCloseStream) closeStream = nullptr;
};

template <typename F> bool find(void *lib, const char *name, F &out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    if (!out)
        std::fprintf(stderr, "storage_dlopen_read: %s not found\n", name);
    return out != nullptr;
}

bool bind(void *lib, Library &f) {
    return find(lib, "tavOpen", f.open) && find(lib, "tavClose", f.close) && find(lib, "tavRead", f.read) &&
           find(lib, "tavOpenStorage", f.openStorage) && find(lib, "tavCloseStorage", f.closeStorage) &&
           find(lib, "tavOpenStream", f.openStream) && find(lib, "tavCloseStream", f.closeStream);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: storage_dlopen_read LIBRARY FILE STREAM [CALL]\n");
        return 2;
    }
    const int call = argc == 5 ? std::atoi(argv[4]) : 4096;
    if (call <= 0) {
        std::fprintf(stderr, "storage_dlopen_read: bad call size %s\n", argv[4]);
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_LAZY);
    if (!lib) {
        std::fprintf(stderr, "storage_dlopen_read: %s\n", dlerror());
        return 1;
    }
    Library f;
    if (!bind(lib, f))
        return 1;
    HTAV file = f.open(argv[2], nullptr, TAV_READ);
    HTAV root = file ? f.openStorage(file, "Root Entry") : nullptr;
    HTAV stream = root ? f.openStream(root, argv[3]) : nullptr;
    if (!stream) {
        std::fprintf(stderr, "storage_dlopen_read: cannot open %s in %s\n", argv[3], argv[2]);
        return 1;
    }
    std::vector<char> buf(static_cast<size_t>(call));
    unsigned long long total = 0;
    int32_t got;
    while ((got = f.read(stream, buf.data(), call)) > 0)
        total += static_cast<unsigned long long>(got);
    f.closeStream(stream);
    f.closeStorage(root);
    f.close(file);
    dlclose(lib);
    std::printf("%llu\n", total);
    if (got < 0) {
        std::fprintf(stderr, "storage_dlopen_read: a read failed after %llu bytes\n", total);
        return 1;
    }
    return 0;
}
