// storage_write_host LIBRARY IN OUT [CALL]: writes the file IN as the one
// stream of a new compound file OUT the way a host of the framework does it:
// it loads LIBRARY (libka_xbm2.so) with dlopen, finds the stream and storage
// functions by name with dlsym, opens OUT with tavOpen, reads IN in pieces
// of 1 MiB and hands each piece to tavWrite in calls of CALL bytes (64 KiB
// unless given), then closes the stream, the root storage and the container.
// The stream is named after IN's last path component, as gsf createole
// names it. Used by write_api_compare.sh; exit status 0 when every call
// succeeded.
#include "ka_xbm2/ka_xbm2.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kPiece = 1 << 20;

// The exported functions the host calls, bound by name.
struct Api {
    decltype(&tavOpen) open;
    decltype(&tavClose) close;
    decltype(&tavWrite) write;
    decltype(&tavCreateStorage) createStorage;
    decltype(&tavCreateStream) createStream;
    decltype(&tavCloseStream) closeStream;
    decltype(&tavCloseStorage) closeStorage;
};

template <typename F> bool bind(void *lib, const char *name, F &fn) {
    fn = reinterpret_cast<F>(dlsym(lib, name));
    if (!fn)
        std::fprintf(stderr, "storage_write_host: %s: %s\n", name, dlerror());
    return fn != nullptr;
}

bool load(const char *path, Api &api) {
    void *lib = dlopen(path, RTLD_LAZY);
    if (!lib) {
        std::fprintf(stderr, "storage_write_host: %s\n", dlerror());
        return false;
    }
    return bind(lib, "tavOpen", api.open) && bind(lib, "tavClose", api.close) && bind(lib, "tavWrite", api.write) &&
           bind(lib, "tavCreateStorage", api.createStorage) && bind(lib, "tavCreateStream", api.createStream) &&
           bind(lib, "tavCloseStream", api.closeStream) && bind(lib, "tavCloseStorage", api.closeStorage);
}

// Reads the next piece of fd into buf: its length, 0 at the end, -1 on an error.
ssize_t read_piece(int fd, std::vector<char> &buf) {
    size_t got = 0;
    while (got < buf.size()) {
        const ssize_t r = ::read(fd, buf.data() + got, buf.size() - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s LIBRARY IN OUT [CALL]\n", argv[0]);
        return 2;
    }
    const size_t call = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 64 << 10;
    if (call == 0 || call > kPiece) {
        std::fprintf(stderr, "storage_write_host: CALL must be 1 to %zu bytes\n", kPiece);
        return 2;
    }
    Api api{};
    if (!load(argv[1], api))
        return 1;
    const int in = ::open(argv[2], O_RDONLY);
    if (in < 0) {
        std::fprintf(stderr, "storage_write_host: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    std::string out = argv[3];
    const char *slash = std::strrchr(argv[2], '/');
    const std::string name = slash ? slash + 1 : argv[2];

    HTAV container = api.open(out.data(), nullptr, TAV_WRITE);
    HTAV root = container ? api.createStorage(container, nullptr, CFB_ROOT_NAME) : nullptr;
    HTAV stream = root ? api.createStream(root, name.c_str()) : nullptr;
    bool ok = stream != nullptr;
    std::vector<char> buf(kPiece);
    ssize_t n = 0;
    while (ok && (n = read_piece(in, buf)) > 0) {
        for (size_t at = 0; ok && at < static_cast<size_t>(n); at += call) {
            const int32_t len = static_cast<int32_t>(std::min(call, static_cast<size_t>(n) - at));
            ok = api.write(stream, buf.data() + at, len) == len;
        }
    }
    ok = ok && n == 0;
    if (stream)
        api.closeStream(stream);
    if (root && api.closeStorage(root) != 0)
        ok = false;
    if (container && api.close(container) != 0)
        ok = false;
    ::close(in);
    if (!ok)
        std::fprintf(stderr, "storage_write_host: cannot write %s\n", argv[3]);
    return ok ? 0 : 1;
}
