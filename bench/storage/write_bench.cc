// Google Benchmark programs for the compound-file writer: throughput of one
// stream written in small and large pieces, of interleaved writers, and of
// many small streams, into a container that keeps only its length (so the
// numbers are the library's own work). Per-byte and per-stream rates that
// stay flat as the sizes grow show that writing is linear.
#include "ka_xbm2/ka_xbm2.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A hook container that takes every byte and remembers only positions.
struct NullFile {
    int64_t pos = 0, end = 0;
    static intptr_t Proc(void *cookie, int32_t op, void *arg, int32_t n) {
        auto *f = static_cast<NullFile *>(cookie);
        switch (op) {
        case TAV_HOOK_OPEN:
            return reinterpret_cast<intptr_t>(cookie);
        case TAV_HOOK_WRITE:
            f->pos += n;
            f->end = std::max(f->end, f->pos);
            return n;
        case TAV_HOOK_SEEK: {
            const int32_t off = *static_cast<int32_t *>(arg);
            f->pos = n == 0 ? off : n == 1 ? f->pos + off : f->end + off;
            return static_cast<intptr_t>(f->pos);
        }
        case TAV_HOOK_CLOSE:
            return 0;
        }
        return -1;
    }
    HTAV Open() {
        TavSource src{};
        src.lpSource = this;
        src.lpfnHook = &NullFile::Proc;
        return tavOpen(nullptr, &src, TAV_WRITE);
    }
};

void BM_OneStream(benchmark::State &state) {
    const size_t total = static_cast<size_t>(state.range(0)) << 20;
    const size_t piece = static_cast<size_t>(state.range(1));
    std::vector<uint8_t> data(piece, 0x5A);
    for (auto _ : state) {
        NullFile f;
        HTAV c = f.Open();
        HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
        HTAV s = tavCreateStream(root, "data");
        for (size_t done = 0; done < total; done += piece)
            tavWrite(s, data.data(), static_cast<int32_t>(piece));
        tavCloseStream(s);
        tavCloseStorage(root);
        tavClose(c);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_OneStream)->ArgsProduct({{16, 64, 256}, {1000, 1 << 20}})->Unit(benchmark::kMillisecond);

void BM_Interleaved(benchmark::State &state) {
    const size_t total = static_cast<size_t>(state.range(0)) << 20;
    const int writers = 8;
    std::vector<uint8_t> data(1000, 0x33);
    for (auto _ : state) {
        NullFile f;
        HTAV c = f.Open();
        HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
        std::vector<HTAV> s;
        for (int i = 0; i < writers; ++i)
            s.push_back(tavCreateStream(root, ("w" + std::to_string(i)).c_str()));
        for (size_t done = 0; done < total; done += data.size() * writers)
            for (HTAV h : s)
                tavWrite(h, data.data(), static_cast<int32_t>(data.size()));
        for (HTAV h : s)
            tavCloseStream(h);
        tavCloseStorage(root);
        tavClose(c);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_Interleaved)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_SmallStreams(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<uint8_t> data(300, 0x11);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back("s" + std::to_string(i * 7919 % count));
    for (auto _ : state) {
        NullFile f;
        HTAV c = f.Open();
        HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
        for (const std::string &n : names) {
            HTAV s = tavCreateStream(root, n.c_str());
            tavWrite(s, data.data(), static_cast<int32_t>(data.size()));
            tavCloseStream(s);
        }
        tavCloseStorage(root);
        tavClose(c);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_SmallStreams)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Creating N empty streams under the root in ascending (f00000, f00001, ...)
// or descending name order, from the root's creation to its close: the
// order in which a caller lists a sorted folder. time(50,000) over
// time(12,500) shows how creation scales with the entries of one storage.
void BM_CreateSorted(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    const bool descending = state.range(1) != 0;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%05d", descending ? count - 1 - i : i);
        names.emplace_back(name);
    }
    for (auto _ : state) {
        NullFile f;
        HTAV c = f.Open();
        HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
        for (const std::string &n : names)
            tavCloseStream(tavCreateStream(root, n.c_str()));
        tavCloseStorage(root);
        tavClose(c);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    state.SetLabel(descending ? "descending" : "ascending");
}
BENCHMARK(BM_CreateSorted)->ArgsProduct({{12500, 50000}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
