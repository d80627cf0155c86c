// The stream layer against the C library, side by side in one run on the
// same file: byte-at-a-time reads (tavRead against getc_unlocked), 64 KiB
// reads (against fread), byte-at-a-time and 64 KiB writes (against
// putc_unlocked and fwrite), and a memory stream against memcpy. After the
// runs it prints each pair's time ratio (stream / C library).
//
// The file lives in $TMPDIR (or /tmp) and is written once before the runs,
// so reads come from the page cache for both sides alike.
#include "ka_xbm2/compat.h"
#include "ka_xbm2/io.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kFileSize = 16u << 20;
constexpr int32_t kChunk = 64 << 10;

std::string g_read_path, g_write_path;

std::vector<uint8_t> make_data(size_t n) {
    std::vector<uint8_t> d(n);
    uint32_t x = 12345;
    for (auto &b : d) {
        x = x * 1103515245 + 12345;
        b = static_cast<uint8_t>(x >> 16);
    }
    return d;
}

const std::vector<uint8_t> &data() {
    static const std::vector<uint8_t> d = make_data(kFileSize);
    return d;
}

HTAV open_stream(const std::string &path, uint32_t flags) {
    std::string name = path;
    return tavOpen(name.data(), nullptr, flags);
}

void set_bytes(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}

// Reading, one byte at a time.
void BM_read_byte_getc_unlocked(benchmark::State &state) {
    for (auto _ : state) {
        FILE *fp = std::fopen(g_read_path.c_str(), "r");
        uint32_t sum = 0;
        int c;
        while ((c = getc_unlocked(fp)) != EOF)
            sum += static_cast<uint32_t>(c);
        std::fclose(fp);
        benchmark::DoNotOptimize(sum);
    }
    set_bytes(state);
}

void BM_read_byte_tavRead(benchmark::State &state) {
    for (auto _ : state) {
        HTAV h = open_stream(g_read_path, TAV_READ);
        uint32_t sum = 0;
        uint8_t c;
        while (tavRead(h, &c, 1) == 1)
            sum += c;
        tavClose(h);
        benchmark::DoNotOptimize(sum);
    }
    set_bytes(state);
}

// Reading in 64 KiB calls.
void BM_read_64k_fread(benchmark::State &state) {
    std::vector<uint8_t> buf(kChunk);
    for (auto _ : state) {
        FILE *fp = std::fopen(g_read_path.c_str(), "r");
        size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), fp)) > 0)
            benchmark::DoNotOptimize(buf.data());
        std::fclose(fp);
    }
    set_bytes(state);
}

void BM_read_64k_tavRead(benchmark::State &state) {
    std::vector<uint8_t> buf(kChunk);
    for (auto _ : state) {
        HTAV h = open_stream(g_read_path, TAV_READ);
        while (tavRead(h, buf.data(), kChunk) > 0)
            benchmark::DoNotOptimize(buf.data());
        tavClose(h);
    }
    set_bytes(state);
}

// Writing, one byte at a time.
void BM_write_byte_putc_unlocked(benchmark::State &state) {
    const uint8_t *d = data().data();
    for (auto _ : state) {
        FILE *fp = std::fopen(g_write_path.c_str(), "w+");
        for (size_t i = 0; i < kFileSize; ++i)
            putc_unlocked(d[i], fp);
        std::fclose(fp);
    }
    set_bytes(state);
}

void BM_write_byte_tavWrite(benchmark::State &state) {
    const uint8_t *d = data().data();
    for (auto _ : state) {
        HTAV h = open_stream(g_write_path, TAV_CREATE | TAV_WRITE);
        for (size_t i = 0; i < kFileSize; ++i)
            tavWrite(h, d + i, 1);
        tavClose(h);
    }
    set_bytes(state);
}

// Writing in 64 KiB calls.
void BM_write_64k_fwrite(benchmark::State &state) {
    const uint8_t *d = data().data();
    for (auto _ : state) {
        FILE *fp = std::fopen(g_write_path.c_str(), "w+");
        for (size_t off = 0; off < kFileSize; off += kChunk)
            std::fwrite(d + off, 1, kChunk, fp);
        std::fclose(fp);
    }
    set_bytes(state);
}

void BM_write_64k_tavWrite(benchmark::State &state) {
    const uint8_t *d = data().data();
    for (auto _ : state) {
        HTAV h = open_stream(g_write_path, TAV_CREATE | TAV_WRITE);
        for (size_t off = 0; off < kFileSize; off += kChunk)
            tavWrite(h, d + off, kChunk);
        tavClose(h);
    }
    set_bytes(state);
}

// A memory stream: reading the block in 64 KiB calls, and writing it into a
// block made large enough, against memcpy of the same pieces.
struct Block {
    Block() {
        h = GlobalAlloc(0x42, kFileSize + 1);
        p = GlobalLock(h);
        std::memcpy(p, data().data(), kFileSize);
        static_cast<uint8_t *>(p)[kFileSize] = 0xFF; // end marker
    }
    ~Block() { GlobalFree(GlobalHandle(p)); }
    HGLOBAL h;
    void *p;
};

void BM_memory_read_memcpy(benchmark::State &state) {
    Block b;
    std::vector<uint8_t> buf(kChunk);
    for (auto _ : state) {
        const uint8_t *src = static_cast<const uint8_t *>(b.p);
        for (size_t off = 0; off < kFileSize; off += kChunk) {
            std::memcpy(buf.data(), src + off, kChunk);
            benchmark::DoNotOptimize(buf.data());
        }
    }
    set_bytes(state);
}

void BM_memory_read_tavRead(benchmark::State &state) {
    Block b;
    std::vector<uint8_t> buf(kChunk);
    for (auto _ : state) {
        TavSource src{};
        src.lpSource = &b.p;
        src.dwMemSize = kFileSize + 1;
        src.fp = reinterpret_cast<FILE *>(-1);
        HTAV h = tavOpen(nullptr, &src, TAV_READ);
        while (tavRead(h, buf.data(), kChunk) > 0)
            benchmark::DoNotOptimize(buf.data());
        tavClose(h);
    }
    set_bytes(state);
}

void BM_memory_write_memcpy(benchmark::State &state) {
    Block b;
    const uint8_t *d = data().data();
    for (auto _ : state) {
        uint8_t *dst = static_cast<uint8_t *>(b.p);
        for (size_t off = 0; off < kFileSize; off += kChunk)
            std::memcpy(dst + off, d + off, kChunk);
        benchmark::DoNotOptimize(dst);
    }
    set_bytes(state);
}

void BM_memory_write_tavWrite(benchmark::State &state) {
    Block b;
    const uint8_t *d = data().data();
    for (auto _ : state) {
        TavSource src{};
        src.lpSource = &b.p;
        src.dwMemSize = kFileSize + 1;
        src.dwGrowBy = 4096;
        src.fp = reinterpret_cast<FILE *>(-1);
        HTAV h = tavOpen(nullptr, &src, TAV_CREATE | TAV_WRITE);
        for (size_t off = 0; off < kFileSize; off += kChunk)
            tavWrite(h, d + off, kChunk);
        GlobalFree(h); // the end marker is not part of the comparison
        benchmark::DoNotOptimize(b.p);
    }
    set_bytes(state);
}

BENCHMARK(BM_read_byte_getc_unlocked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_byte_tavRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_64k_fread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_64k_tavRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_byte_putc_unlocked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_byte_tavWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_64k_fwrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_64k_tavWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memory_read_memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memory_read_tavRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memory_write_memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memory_write_tavWrite)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
                times_[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratios() const {
        const struct {
            const char *what, *ours, *theirs;
            double goal;
        } pairs[] = {
            {"read, 1 byte per call", "BM_read_byte_tavRead", "BM_read_byte_getc_unlocked", 1.5},
            {"read, 64 KiB per call", "BM_read_64k_tavRead", "BM_read_64k_fread", 1.1},
            {"write, 1 byte per call", "BM_write_byte_tavWrite", "BM_write_byte_putc_unlocked", 1.5},
            {"write, 64 KiB per call", "BM_write_64k_tavWrite", "BM_write_64k_fwrite", 1.1},
            {"memory read, 64 KiB", "BM_memory_read_tavRead", "BM_memory_read_memcpy", 1.1},
            {"memory write, 64 KiB", "BM_memory_write_tavWrite", "BM_memory_write_memcpy", 1.1},
        };
        std::printf("\n%-26s %10s  %s\n", "ratio (stream / libc)", "measured", "goal");
        for (const auto &p : pairs) {
            auto a = times_.find(p.ours), b = times_.find(p.theirs);
            if (a == times_.end() || b == times_.end() || b->second <= 0)
                continue;
            std::printf("%-26s %10.2f  <= %.1f\n", p.what, a->second / b->second, p.goal);
        }
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char **argv) {
    const char *tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    g_read_path = dir + "/ka_io_bench_read." + std::to_string(getpid());
    g_write_path = dir + "/ka_io_bench_write." + std::to_string(getpid());
    FILE *fp = std::fopen(g_read_path.c_str(), "w");
    if (!fp || std::fwrite(data().data(), 1, kFileSize, fp) != kFileSize) {
        std::fprintf(stderr, "cannot write %s\n", g_read_path.c_str());
        return 1;
    }
    std::fclose(fp);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    std::remove(g_read_path.c_str());
    std::remove(g_write_path.c_str());
    return 0;
}
