// Fuzz target for the compound-file reader: the input is opened as a memory
// stream, its root storage is opened, every storage is walked (through the
// storage code's own directory walk) and every stream is opened and read to
// its end, in calls of varying sizes with seeks in between.
//
// Then the input is opened again as a file, and every stream is read twice:
// with tavRead alone, and the way ka-cfb copies it (the runs of its data
// that lie in the file, fetched from the file, then tavRead for the rest).
// Both must deliver the same count and end the same way.
//
// Last, the file is cut short while its storages are open, and every stream
// read before is read again: a read may hand over only bytes the file still
// holds, so each must give a prefix of what it gave in full, and one that
// stops early must stop with -1.
#include "storage/tool_interface.h"

#include "ka_xbm2/ka_xbm2.h"

#include <algorithm>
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

// Goes through the tree below `storage` in the directory walk's order, at
// most `budget` entries and kMaxDepth levels: each storage is opened and
// gone through, then closed, or left open and added to `opened` when that
// is given (parents before their children); visit(storage, name, budget)
// is called for every entry, storages among them.
template <typename Visit>
void each_entry(HTAV storage, int depth, size_t &budget, std::vector<HTAV> *opened, const Visit &visit) {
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
                if (opened)
                    opened->push_back(sub);
                each_entry(sub, depth + 1, budget, opened, visit);
                if (!opened)
                    tavCloseStorage(sub);
            }
        }
        visit(storage, name, budget);
    }
}

void walk(HTAV root) {
    size_t budget = kMaxEntries;
    each_entry(root, 0, budget, nullptr, [](HTAV storage, const std::string &name, size_t left) {
        if (HTAV s = tavOpenStream(storage, name.c_str())) {
            read_stream(s, uint32_t(left));
            tavCloseStream(s);
        }
    });
}

// Reads a stream to its end (or the per-stream bound) in calls of `call`
// bytes, after the file runs when `runs` is set, keeping up to `keep` bytes.
uint32_t read_kept(HTAV stream, int32_t call, bool runs, size_t keep, std::vector<uint8_t> &kept, int32_t *last) {
    static uint8_t buf[70000];
    uint32_t total = 0;
    auto take = [&](const uint8_t *p, uint32_t n) {
        const size_t room = keep > kept.size() ? keep - kept.size() : 0;
        kept.insert(kept.end(), p, p + std::min<size_t>(room, n));
        total += n;
    };
    ka::storage::FileRun run;
    while (runs && total < kMaxReadPerStream && ka::storage::next_file_run(stream, 65536, run)) {
        if (run.length == 0 || run.length > 65536 ||
            ::pread(run.fd, buf, run.length, run.offset) != ssize_t(run.length))
            __builtin_trap(); // a run must lie whole in the file
        tavSeek(stream, int32_t(run.length), 1);
        take(buf, run.length);
    }
    *last = 0;
    while (total < kMaxReadPerStream) {
        std::memset(buf, 0xA5, size_t(call)); // bytes a read does not write show as such
        const int32_t got = tavRead(stream, buf, call);
        if (got <= 0) {
            *last = got;
            break;
        }
        take(buf, uint32_t(got));
    }
    return total;
}

// Reads a stream to its end (or the per-stream bound) in calls of 1000
// bytes, after taking the file runs first when `runs` is set; the count, and
// in *last the final tavRead result.
uint32_t count_stream(HTAV stream, bool runs, int32_t *last) {
    std::vector<uint8_t> none;
    return read_kept(stream, 1000, runs, 0, none, last);
}

void compare_runs(HTAV root) {
    size_t budget = kMaxEntries;
    each_entry(root, 0, budget, nullptr, [](HTAV storage, const std::string &name, size_t) {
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
    });
}

// A stream read in full before the file is cut: where to open it again and
// what it gave (its bytes kept up to a shared budget).
struct FullRead {
    HTAV storage;
    std::string name;
    uint32_t count;
    int32_t last;
    std::vector<uint8_t> bytes; // the first bytes.size() of them
};

void compare_after_cut(int fd, HTAV root, size_t cut) {
    std::vector<HTAV> storages;
    std::vector<FullRead> reads;
    size_t budget = kMaxEntries, keep = 16u << 20;
    each_entry(root, 0, budget, &storages, [&](HTAV storage, const std::string &name, size_t) {
        HTAV s = tavOpenStream(storage, name.c_str());
        if (!s)
            return;
        // One sector (or mini sector) a call: a call that meets a broken
        // chain fails whole, so a call then counts the bytes of no sector
        // that the chain holds.
        const int32_t unit = uint32_t(tavSeek(s, 0, 2)) >= 4096 ? 512 : 64;
        tavSeek(s, 0, 0);
        FullRead r{storage, name, 0, 0, {}};
        r.count = read_kept(s, unit, false, keep, r.bytes, &r.last);
        keep -= r.bytes.size();
        tavCloseStream(s);
        if (r.count < kMaxReadPerStream)
            reads.push_back(std::move(r));
    });
    if (::ftruncate(fd, off_t(cut)) != 0)
        __builtin_trap();
    for (size_t i = 0; i < reads.size(); ++i) {
        const FullRead &full = reads[i];
        if (HTAV s = tavOpenStream(full.storage, full.name.c_str())) {
            std::vector<uint8_t> bytes;
            int32_t last;
            const uint32_t count = read_kept(s, 1000, i % 2 == 1, full.bytes.size(), bytes, &last);
            tavCloseStream(s);
            const size_t n = std::min(bytes.size(), full.bytes.size());
            if (count > full.count || !std::equal(bytes.begin(), bytes.begin() + n, full.bytes.begin()) ||
                (count < full.count && last != -1))
                __builtin_trap();
        }
    }
    for (auto it = storages.rbegin(); it != storages.rend(); ++it)
        tavCloseStorage(*it);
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
            compare_runs(root);
            // The cut falls somewhere after the header, chosen by the input.
            uint32_t h = 2166136261u;
            for (size_t i = 0; i < size; i += 61)
                h = (h ^ data[i]) * 16777619u;
            if (size > 1024)
                compare_after_cut(fd, root, 512 + h % (size - 512));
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
            walk(root);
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
