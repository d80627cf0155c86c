// A host of the stream layer for whole-process comparisons. It loads the
// library with dlopen, as a host of the framework does, and then moves one
// file's bytes in one way, chosen on the command line:
//
//   io_stream_host LIBRARY WORK SIDE FILE [MIB]
//
//   WORK  read-byte   read FILE to its end, one call a byte
//         read-64k    read FILE to its end in calls of 64 KiB
//         write-byte  write MIB MiB (default 64) to FILE, one call a byte
//         write-64k   the same in calls of 64 KiB
//   SIDE  stream      tavRead / tavWrite on a stream tavOpen opened by name
//         stdio       fgetc / fputc, fread / fwrite on a FILE of the same file
//         unlocked    getc_unlocked / putc_unlocked (byte works only)
//         window      a loop of out-of-line calls of the same shape that do
//                     the least a buffered byte needs, on a 12288-byte
//                     window read or written with pread / pwrite as the
//                     stream layer's is (byte works only)
//         calls       the same calls without a file (byte works only)
//         syscall     read(2) / write(2) of 64 KiB (64 KiB works only)
//
// The library is loaded whichever side runs, so that every side pays the
// same start-up. Reads print the checksum of what they read, writes the
// bytes written, so that a comparison can check that the sides agree.
#include "stream_api.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace ka_bench;

namespace {

int usage() {
    std::fprintf(stderr, "usage: io_stream_host LIBRARY read-byte|read-64k|write-byte|write-64k "
                         "stream|stdio|unlocked|window|calls|syscall FILE [MIB]\n");
    return 2;
}

uint64_t file_size(const char *path) {
    FILE *fp = std::fopen(path, "r");
    if (!fp)
        return 0;
    std::fseek(fp, 0, SEEK_END);
    const long n = std::ftell(fp);
    std::fclose(fp);
    return n > 0 ? static_cast<uint64_t>(n) : 0;
}

// Runs one read work; false when the side cannot do it or the file cannot
// be opened.
bool run_read(const StreamApi &api, bool bytes, const std::string &side, const char *path, uint64_t &result) {
    std::vector<uint8_t> buf(kChunk);
    if (side == "stream") {
        std::string name = path;
        HTAV h = api.open(name.data(), nullptr, TAV_READ);
        if (!h)
            return false;
        result = bytes ? read_bytes_stream(api, h) : read_chunks_stream(api, h, buf.data());
        api.close(h);
        return true;
    }
    if ((side == "window" || side == "calls") && bytes) {
        ByteWindow w;
        w.left = file_size(path);
        w.fd = side == "window" ? ::open(path, O_RDONLY) : -1;
        if (side == "window" && w.fd < 0)
            return false;
        result = read_bytes_stream(window_api(), reinterpret_cast<HTAV>(&w));
        if (w.fd >= 0)
            ::close(w.fd);
        return true;
    }
    if (side == "syscall" && !bytes) {
        const int fd = ::open(path, O_RDONLY);
        if (fd < 0)
            return false;
        result = read_chunks_syscall(fd, buf.data());
        ::close(fd);
        return true;
    }
    if (side != "stdio" && !(side == "unlocked" && bytes))
        return false;
    FILE *fp = std::fopen(path, "r");
    if (!fp)
        return false;
    result = !bytes            ? read_chunks_fread(fp, buf.data())
             : side == "stdio" ? read_bytes_fgetc(fp)
                               : read_bytes_unlocked(fp);
    std::fclose(fp);
    return true;
}

bool run_write(const StreamApi &api, bool bytes, const std::string &side, const char *path, uint64_t n,
               uint64_t &result) {
    const std::vector<uint8_t> p = make_pattern();
    if (side == "stream") {
        std::string name = path;
        HTAV h = api.open(name.data(), nullptr, TAV_CREATE | TAV_WRITE);
        if (!h)
            return false;
        result = bytes ? write_bytes_stream(api, h, p.data(), n) : write_chunks_stream(api, h, p.data(), n);
        return api.close(h) == 0;
    }
    if ((side == "window" || side == "calls") && bytes) {
        ByteWindow w;
        w.fd = side == "window" ? ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
        if (side == "window" && w.fd < 0)
            return false;
        result = write_bytes_stream(window_api(), reinterpret_cast<HTAV>(&w), p.data(), n);
        const bool flushed = window_flush(w);
        return (w.fd < 0 || ::close(w.fd) == 0) && flushed;
    }
    if (side == "syscall" && !bytes) {
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        result = write_chunks_syscall(fd, p.data(), n);
        return ::close(fd) == 0;
    }
    if (side != "stdio" && !(side == "unlocked" && bytes))
        return false;
    FILE *fp = std::fopen(path, "w+");
    if (!fp)
        return false;
    result = !bytes            ? write_chunks_fwrite(fp, p.data(), n)
             : side == "stdio" ? write_bytes_fputc(fp, p.data(), n)
                               : write_bytes_unlocked(fp, p.data(), n);
    return std::fclose(fp) == 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 5 || argc > 6)
        return usage();
    StreamApi api;
    if (!load_stream_api(argv[1], api))
        return 1;
    const std::string work = argv[2], side = argv[3];
    const char *path = argv[4];
    const uint64_t mib = argc == 6 ? std::strtoull(argv[5], nullptr, 10) : 64;
    const bool bytes = work == "read-byte" || work == "write-byte";
    uint64_t result = 0;
    bool done;
    if (work == "read-byte" || work == "read-64k")
        done = run_read(api, bytes, side, path, result);
    else if (work == "write-byte" || work == "write-64k")
        done = mib > 0 && run_write(api, bytes, side, path, mib << 20, result);
    else
        return usage();
    if (!done) {
        std::fprintf(stderr, "io_stream_host: %s %s on %s failed\n", work.c_str(), side.c_str(), path);
        return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(result));
    return 0;
}
