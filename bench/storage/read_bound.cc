// storage_read_bound FILE [BYTES]: the least work that reading BYTES (all of
// FILE unless given) in 4096-byte tavRead calls of a stream with a
// read-ahead must do, without the compound file around it, for
// read_compare.sh to print beside the library. It reads FILE in 256 KiB
// runs with pread; for every 12288 bytes it asks the file's length with a
// seek to its end, as the library does before a refill is served from
// bytes read ahead, and copies them into a window; each 4096-byte call,
// made through a pointer as a host calls the library, copies its bytes out
// of the window into the caller's buffer. No chain is followed and no
// record is kept. Prints the byte count; exits 1 when FILE cannot be read.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kWindow = 12288;
constexpr size_t kAhead = 256 * 1024;
constexpr size_t kCall = 4096;

struct Reader {
    int fd = -1;
    uint64_t left = 0;
    std::vector<uint8_t> ahead = std::vector<uint8_t>(kAhead);
    size_t aheadAt = 0, aheadEnd = 0; // unread part of the read-ahead
    uint64_t fileAt = 0;              // where the next pread reads
    uint8_t window[kWindow];
    size_t pos = 0, end = 0; // unread part of the window
};

bool refill(Reader &r) {
    if (r.aheadAt == r.aheadEnd) {
        const ssize_t got = ::pread(r.fd, r.ahead.data(), kAhead, static_cast<off_t>(r.fileAt));
        if (got <= 0)
            return false;
        r.fileAt += static_cast<uint64_t>(got);
        r.aheadAt = 0;
        r.aheadEnd = static_cast<size_t>(got);
    } else if (::lseek(r.fd, 0, SEEK_END) < 0) {
        return false;
    }
    const size_t n = std::min({kWindow, r.aheadEnd - r.aheadAt, static_cast<size_t>(r.left)});
    std::memcpy(r.window, r.ahead.data() + r.aheadAt, n);
    r.aheadAt += n;
    r.left -= n;
    r.pos = 0;
    r.end = n;
    return n != 0;
}

__attribute__((noinline)) int32_t read_call(Reader &r, uint8_t *dst, size_t len) {
    size_t done = 0;
    while (done < len) {
        if (r.pos == r.end && !refill(r))
            break;
        const size_t k = std::min(len - done, r.end - r.pos);
        std::memcpy(dst + done, r.window + r.pos, k);
        r.pos += k;
        done += k;
    }
    return static_cast<int32_t>(done);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: storage_read_bound FILE [BYTES]\n");
        return 2;
    }
    Reader r;
    r.fd = ::open(argv[1], O_RDONLY);
    if (r.fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const off_t size = ::lseek(r.fd, 0, SEEK_END);
    r.left = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : static_cast<uint64_t>(std::max<off_t>(size, 0));
    int32_t (*volatile call)(Reader &, uint8_t *, size_t) = read_call;
    uint8_t buf[kCall];
    uint64_t total = 0;
    int32_t got;
    while ((got = call(r, buf, sizeof buf)) > 0)
        total += static_cast<uint64_t>(got);
    std::printf("%llu\n", static_cast<unsigned long long>(total));
    return 0;
}
