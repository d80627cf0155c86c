// The loops that the stream benchmarks time, one per side and kind of
// transfer, and the loading of the library through dlopen. Every loop of a
// pair has the same shape: one call a byte, or calls of 64 KiB, each call's
// result tested, and each byte read added to a checksum that the caller
// prints or compares.
#include "stream_api.h"

#include <dlfcn.h>
#include <unistd.h>

namespace ka_bench {

// After a false return the handle and some pointers may already be set, so `api` is fit for use
// only after true.
bool load_stream_api(const char *path, StreamApi &api) {
    // RTLD_NOW binds the library's functions here, so that no lazy binding falls inside a timed
    // loop.
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return false;
    }
    api.library = lib;
    api.open = reinterpret_cast<decltype(api.open)>(dlsym(lib, "tavOpen"));
    api.read = reinterpret_cast<decltype(api.read)>(dlsym(lib, "tavRead"));
    api.write = reinterpret_cast<decltype(api.write)>(dlsym(lib, "tavWrite"));
    api.close = reinterpret_cast<decltype(api.close)>(dlsym(lib, "tavClose"));
    if (!api.open || !api.read || !api.write || !api.close) {
        std::fprintf(stderr, "%s lacks a stream function\n", path);
        return false;
    }
    return true;
}

// The seed is fixed and the arithmetic wraps modulo 2^32, so every run gets the same bytes. The
// first step gives x = 3554416254, whose bits 16 to 23 make the first byte 220.
std::vector<uint8_t> make_pattern() {
    std::vector<uint8_t> p(kChunk);
    uint32_t x = 12345;
    for (auto &b : p) {
        x = x * 1103515245 + 12345;
        b = static_cast<uint8_t>(x >> 16);
    }
    return p;
}

uint64_t read_bytes_stream(const StreamApi &api, HTAV h) {
    uint64_t sum = 0;
    uint8_t c;
    // An error ends the loop just as the end of the data does; only the checksum shows a read cut
    // short.
    while (api.read(h, &c, 1) == 1)
        sum += c;
    return sum;
}

uint64_t read_bytes_fgetc(FILE *fp) {
    uint64_t sum = 0;
    // An int, so that the byte 0xFF stays distinct from EOF.
    int c;
    while ((c = std::fgetc(fp)) != EOF)
        sum += static_cast<uint64_t>(c);
    return sum;
}

uint64_t read_bytes_unlocked(FILE *fp) {
    uint64_t sum = 0;
    int c;
    // Takes no lock on the FILE, so no other thread may use `fp` meanwhile.
    while ((c = getc_unlocked(fp)) != EOF)
        sum += static_cast<uint64_t>(c);
    return sum;
}

uint64_t read_chunks_stream(const StreamApi &api, HTAV h, uint8_t *buf) {
    uint64_t sum = 0;
    int32_t n;
    // The sum depends on where the calls split the data: 100000 bytes read as 65536 and 34464 add
    // the bytes at 65535 and 99999.
    while ((n = api.read(h, buf, kChunk)) > 0)
        sum += buf[n - 1];
    return sum;
}

uint64_t read_chunks_fread(FILE *fp, uint8_t *buf) {
    uint64_t sum = 0;
    size_t n;
    while ((n = std::fread(buf, 1, kChunk, fp)) > 0)
        sum += buf[n - 1];
    return sum;
}

uint64_t read_chunks_syscall(int fd, uint8_t *buf) {
    uint64_t sum = 0;
    ssize_t n;
    // `n` is signed, so a result of -1 ends the loop too.
    while ((n = ::read(fd, buf, kChunk)) > 0)
        sum += buf[n - 1];
    return sum;
}

uint64_t write_bytes_stream(const StreamApi &api, HTAV h, const uint8_t *pattern, uint64_t n) {
    uint64_t put = 0;
    // The index wraps at kChunk: byte 65536 is pattern[0] again.
    for (uint64_t i = 0; i < n; ++i)
        put += static_cast<uint64_t>(api.write(h, pattern + i % kChunk, 1));
    return put;
}

uint64_t write_bytes_fputc(FILE *fp, const uint8_t *pattern, uint64_t n) {
    uint64_t put = 0;
    // The comparison adds 1 for each byte accepted and 0 on EOF.
    for (uint64_t i = 0; i < n; ++i)
        put += std::fputc(pattern[i % kChunk], fp) != EOF;
    return put;
}

uint64_t write_bytes_unlocked(FILE *fp, const uint8_t *pattern, uint64_t n) {
    uint64_t put = 0;
    for (uint64_t i = 0; i < n; ++i)
        put += putc_unlocked(pattern[i % kChunk], fp) != EOF;
    return put;
}

uint64_t write_chunks_stream(const StreamApi &api, HTAV h, const uint8_t *pattern, uint64_t n) {
    uint64_t put = 0;
    // Only whole chunks go out, hence the need for a multiple of kChunk: n = 100000 would ask for
    // 131072 bytes.
    for (uint64_t off = 0; off < n; off += kChunk)
        put += static_cast<uint64_t>(api.write(h, pattern, kChunk));
    return put;
}

uint64_t write_chunks_fwrite(FILE *fp, const uint8_t *pattern, uint64_t n) {
    uint64_t put = 0;
    // With an item size of 1, fwrite's item count is a byte count.
    for (uint64_t off = 0; off < n; off += kChunk)
        put += std::fwrite(pattern, 1, kChunk, fp);
    return put;
}

uint64_t write_chunks_syscall(int fd, const uint8_t *pattern, uint64_t n) {
    uint64_t put = 0;
    for (uint64_t off = 0; off < n; off += kChunk) {
        const ssize_t w = ::write(fd, pattern, kChunk);
        // Tested before the cast, as -1 would become a huge unsigned count.
        if (w <= 0)
            break;
        put += static_cast<uint64_t>(w);
    }
    return put;
}

} // namespace ka_bench
