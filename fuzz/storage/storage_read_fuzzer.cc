// Fuzz target for the compound-file reader: the input is opened as a memory
// stream, its root storage is opened, every storage is walked (through the
// storage code's own directory walk) and every stream is opened and read to
// its end, in calls of varying sizes with seeks in between.
//
// Then the input is opened again as a file, and every stream is read twice:
// with tavRead alone, and the way ka-cfb copies it (the runs of its data
// that lie in the file, fetched from the file, then tavRead for the rest).
// Both must deliver the same count and end the same way.
#include "storage/directory.h"
#include "storage/file_run.h"

#include "ka_xbm2/ka_xbm2.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Bounds that keep one input's work small whatever it claims.
constexpr size_t kMaxEntries = 4096;
constexpr int kMaxDepth = 16;
constexpr uint32_t kMaxReadPerStream = 1u << 22;

void read_stream(HTAV stream, uint32_t seed) {
    static uint8_t buf[70000];
    const int32_t sizes[] = {1, 63, 64, 511, 512, 4096, 65536};
    uint32_t total = 0;
    for (int i = 0; total < kMaxReadPerStream; ++i) {
        const int32_t n = sizes[(seed + uint32_t(i)) % 7];
        const int32_t got = tavRead(stream, buf, n);
        if (got <= 0)
            break;
        total += uint32_t(got);
    }
    // Seeks from every origin, then a read at each place.
    for (int32_t origin = 0; origin < 4; ++origin) {
        tavSeek(stream, int32_t(seed % 5000) - 100, origin);
        tavRead(stream, buf, 700);
    }
}

void walk(HTAV storage, int depth, size_t &budget) {
    struct Child {
        std::string name;
        uint8_t type;
    };
    std::vector<Child> kids;
    ka::storage::walk_storage(storage, [&](uint32_t, const ka::storage::DirEntry &e) {
        if (kids.size() < budget)
            kids.push_back({ka::storage::entry_name(e), e.type});
    });
    for (const Child &k : kids) {
        if (budget == 0)
            return;
        --budget;
        if (k.type == 1 && depth < kMaxDepth) {
            if (HTAV sub = tavOpenStorage(storage, k.name.c_str())) {
                walk(sub, depth + 1, budget);
                tavCloseStorage(sub);
            }
        }
        if (HTAV s = tavOpenStream(storage, k.name.c_str())) {
            read_stream(s, uint32_t(budget));
            tavCloseStream(s);
        }
    }
}

// Reads a stream to its end (or the per-stream bound) in calls of 1000
// bytes, after taking the file runs first when `runs` is set; the count, and
// in *last the final tavRead result.
uint32_t count_stream(HTAV stream, bool runs, int32_t *last) {
    static uint8_t buf[70000];
    uint32_t total = 0;
    ka::storage::FileRun run;
    while (runs && total < kMaxReadPerStream && ka::storage::next_file_run(stream, 65536, run)) {
        if (run.length == 0 || run.length > 65536 || ::pread(run.fd, buf, run.length, run.offset) != ssize_t(run.length))
            __builtin_trap(); // a run must lie whole in the file
        tavSeek(stream, int32_t(run.length), 1);
        total += run.length;
    }
    *last = 0;
    while (total < kMaxReadPerStream) {
        const int32_t got = tavRead(stream, buf, 1000);
        if (got <= 0) {
            *last = got;
            break;
        }
        total += uint32_t(got);
    }
    return total;
}

void compare_runs(HTAV storage, int depth, size_t &budget) {
    std::vector<std::pair<std::string, uint8_t>> kids;
    ka::storage::walk_storage(storage, [&](uint32_t, const ka::storage::DirEntry &e) {
        if (kids.size() < budget)
            kids.emplace_back(ka::storage::entry_name(e), e.type);
    });
    for (const auto &[name, type] : kids) {
        if (budget == 0)
            return;
        --budget;
        if (type == 1 && depth < kMaxDepth) {
            if (HTAV sub = tavOpenStorage(storage, name.c_str())) {
                compare_runs(sub, depth + 1, budget);
                tavCloseStorage(sub);
            }
        }
        HTAV a = tavOpenStream(storage, name.c_str());
        HTAV b = a ? tavOpenStream(storage, name.c_str()) : nullptr;
        if (a && b) {
            int32_t lastA, lastB;
            const uint32_t countA = count_stream(a, false, &lastA);
            const uint32_t countB = count_stream(b, true, &lastB);
            if (countA < kMaxReadPerStream && (countA != countB || lastA != lastB))
                __builtin_trap();
        }
        if (a)
            tavCloseStream(a);
        if (b)
            tavCloseStream(b);
    }
}

// The input as a file: an anonymous in-memory file, opened by name for
// reading as ka-cfb opens its files.
void read_as_file(const uint8_t *data, size_t size) {
    static int fd = memfd_create("cfb", 0);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != ssize_t(size))
        return;
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (HTAV file = tavOpen(path.data(), nullptr, TAV_READ)) {
        if (HTAV root = tavOpenStorage(file, "Root Entry")) {
            size_t budget = kMaxEntries;
            compare_runs(root, 0, budget);
            tavCloseStorage(root);
        }
        tavClose(file);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > (64u << 20))
        return 0;
    // A memory stream takes its data to end before the block's last
    // non-zero byte: the input, then the end marker.
    HGLOBAL block = GlobalAlloc(0x42, uint32_t(size + 1));
    if (!block)
        return 0;
    void *ptr = GlobalLock(block);
    std::memcpy(ptr, data, size);
    static_cast<uint8_t *>(ptr)[size] = 0xFF;
    TavSource src{};
    src.lpSource = &ptr;
    src.dwMemSize = uint32_t(size + 1);
    src.fp = reinterpret_cast<FILE *>(-1);
    if (HTAV file = tavOpen(nullptr, &src, 0)) {
        if (HTAV root = tavOpenStorage_ex(file, "Root Entry", 0)) {
            size_t budget = kMaxEntries;
            walk(root, 0, budget);
            // The root's own entry read as a stream: the mini stream.
            read_stream(root, 3);
            tavCloseStorage(root);
        }
        tavClose(file);
    }
    GlobalFree(GlobalHandle(ptr));
    read_as_file(data, size);
    return 0;
}
