// Google Benchmark programs for the compound-file reader, on files built in
// memory and written to a temporary file:
//   - a stream read to its end in calls of a given size, for several stream
//     sizes: the time per byte stays the same (reading is linear in the
//     stream's length whatever the call size);
//   - small streams read in mini-sector-sized calls;
//   - opening and reading every stream of a storage with 50,000 entries
//     linked as one right-leaning list (the way libgsf writes them).
#include "cfb_fixture.h"

#include <map>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace cfbtest;

namespace {

// One file per configuration, kept for the whole run.
struct Fixture {
    std::string path;
    HTAV file = nullptr;
    HTAV root = nullptr;
    ~Fixture() {
        if (root)
            tavCloseStorage(root);
        if (file)
            tavClose(file);
        if (!path.empty())
            std::remove(path.c_str());
    }
};

std::unique_ptr<Fixture> make_fixture(const std::vector<Entry> &entries) {
    auto f = std::make_unique<Fixture>();
    const Cfb cfb = build(entries);
    f->path = temp_file(cfb.file);
    std::vector<char> name(f->path.begin(), f->path.end());
    name.push_back(0);
    f->file = tavOpen(name.data(), nullptr, 0);
    f->root = tavOpenStorage(f->file, "Root Entry");
    return f;
}

Fixture &one_stream(size_t bytes) {
    static std::map<size_t, std::unique_ptr<Fixture>> cache;
    auto &slot = cache[bytes];
    if (!slot)
        slot = make_fixture({{"Root Entry", 5, kNone, kNone, 1, {}}, {"S", 2, kNone, kNone, kNone, pattern(bytes, 3)}});
    return *slot;
}

void read_stream(benchmark::State &state, size_t bytes, int32_t call) {
    Fixture &f = one_stream(bytes);
    std::vector<uint8_t> buf(static_cast<size_t>(call));
    for (auto _ : state) {
        HTAV s = tavOpenStream(f.root, "S");
        size_t total = 0;
        int32_t got;
        while ((got = tavRead(s, buf.data(), call)) > 0)
            total += size_t(got);
        tavCloseStream(s);
        if (total != bytes)
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_ReadStream(benchmark::State &state) {
    read_stream(state, size_t(state.range(0)) << 20, int32_t(state.range(1)));
}
// Stream sizes 4, 16 and 64 MiB in calls of 100 bytes, 4 KiB and 256 KiB.
BENCHMARK(BM_ReadStream)->ArgsProduct({{4, 16, 64}, {100, 4096, 262144}})->Unit(benchmark::kMillisecond);

void BM_ReadSmallStream(benchmark::State &state) { read_stream(state, 4095, int32_t(state.range(0))); }
BENCHMARK(BM_ReadSmallStream)->Arg(1)->Arg(64)->Arg(4096);

void BM_OpenAndReadEvery(benchmark::State &state) {
    const size_t n = size_t(state.range(0));
    static std::map<size_t, std::unique_ptr<Fixture>> cache;
    auto &slot = cache[n];
    if (!slot) {
        std::vector<Entry> e(n + 1);
        e[0] = {"Root Entry", 5, kNone, kNone, 1, {}};
        for (size_t i = 1; i <= n; ++i)
            e[i] = {"s" + std::to_string(i), 2, kNone, uint32_t(i < n ? i + 1 : kNone), kNone, Bytes(40, uint8_t(i))};
        slot = make_fixture(e);
    }
    uint8_t buf[64];
    for (auto _ : state) {
        // A fresh root each time: the directory is read and indexed anew.
        HTAV root = tavOpenStorage(slot->file, "Root Entry");
        size_t total = 0;
        for (size_t i = 1; i <= n; ++i) {
            HTAV s = tavOpenStream(root, ("s" + std::to_string(i)).c_str());
            total += size_t(tavRead(s, buf, sizeof buf));
            tavCloseStream(s);
        }
        tavCloseStorage(root);
        if (total != n * 40)
            state.SkipWithError("wrong total");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
// 5,000 and 50,000 entries: the time per stream stays the same.
BENCHMARK(BM_OpenAndReadEvery)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
