// The stream functions as a host reaches them: the library loaded with
// dlopen, each function found by its exported name with dlsym and called
// through that pointer, and the loops that the stream benchmarks time on
// both sides (the library's functions and the C library's). Both programs
// of this folder share them, so that they time the same calling shape.
#ifndef KA_BENCH_IO_STREAM_API_H
#define KA_BENCH_IO_STREAM_API_H

#include "ka_xbm2/io.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace ka_bench {

// One call a byte, and calls of this size.
constexpr int32_t kChunk = 64 << 10;

struct StreamApi {
    void *library = nullptr; // dlopen's handle
    HTAV (*open)(char *name, TavSource *src, uint32_t flags) = nullptr;
    int32_t (*read)(HTAV h, void *buf, int32_t n) = nullptr;
    int32_t (*write)(HTAV h, const void *buf, int32_t n) = nullptr;
    int32_t (*close)(HTAV h) = nullptr;
};

// Loads the library at `path` and finds the four functions; on failure says
// why on standard error and returns false.
bool load_stream_api(const char *path, StreamApi &api);

// The least that an out-of-line call a byte can cost: functions of the
// shape of tavRead and tavWrite, compiled apart and called through the same
// loops, that move one byte between the caller and a window of 12288 bytes
// (`h` is a ByteWindow) and return 1. With a file descriptor they load the
// window from the file with one pread, or write it with one pwrite, each
// time it is used up, as the stream layer does; without one (fd -1) a read
// hands out `left` bytes of the window over and over and a write only
// wraps. A read gives 0 at the end. window_flush writes what a write left.
struct ByteWindow {
    int fd = -1;
    int64_t at = 0; // file offset of the window's first byte
    uint32_t pos = 0, end = 0;
    uint64_t left = 0;
    uint8_t bytes[12288] = {};
};
int32_t window_read(HTAV h, void *buf, int32_t n);
int32_t window_write(HTAV h, const void *buf, int32_t n);
bool window_flush(ByteWindow &w);
// A StreamApi whose read and write are the window's (open and close null).
StreamApi window_api();

// The kChunk bytes that the write works repeat (the same in every program).
std::vector<uint8_t> make_pattern();

// The timed loops. Reads return a checksum of the bytes read (the same for
// every side on the same file: the sum of the bytes read one at a time, or
// of each chunk's last byte), writes the bytes written: n bytes (a multiple
// of kChunk) that repeat the kChunk bytes of `pattern`.
uint64_t read_bytes_stream(const StreamApi &api, HTAV h);
uint64_t read_bytes_fgetc(FILE *fp);
uint64_t read_bytes_unlocked(FILE *fp);
uint64_t read_chunks_stream(const StreamApi &api, HTAV h, uint8_t *buf);
uint64_t read_chunks_fread(FILE *fp, uint8_t *buf);
uint64_t read_chunks_syscall(int fd, uint8_t *buf);
uint64_t write_bytes_stream(const StreamApi &api, HTAV h, const uint8_t *pattern, uint64_t n);
uint64_t write_bytes_fputc(FILE *fp, const uint8_t *pattern, uint64_t n);
uint64_t write_bytes_unlocked(FILE *fp, const uint8_t *pattern, uint64_t n);
uint64_t write_chunks_stream(const StreamApi &api, HTAV h, const uint8_t *pattern, uint64_t n);
uint64_t write_chunks_fwrite(FILE *fp, const uint8_t *pattern, uint64_t n);
uint64_t write_chunks_syscall(int fd, const uint8_t *pattern, uint64_t n);

} // namespace ka_bench

#endif
