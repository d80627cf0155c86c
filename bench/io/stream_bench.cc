// The stream layer against the C library, side by side in one run on the
// same file, with the library loaded through dlopen and its functions called
// through the pointers dlsym gives, as a host calls them:
//   - reading one byte a call: tavRead against fgetc (and getc_unlocked);
//   - reading in 64 KiB calls: tavRead against fread;
//   - writing one byte a call: tavWrite against fputc (and putc_unlocked);
//   - writing in 64 KiB calls: tavWrite against fwrite;
//   - a memory stream read and written in 64 KiB calls, against memcpy.
// Beside each pair it times what bounds it on this machine: for the byte
// pairs a loop of out-of-line calls of the same shape that do the least a
// buffered byte needs, on a 12288-byte window that the same system calls as
// the stream's load or write (and, for information, on no file at all), for
// the 64 KiB pairs read(2) and write(2) of 64 KiB (the page-cache copy that
// dd makes). After the runs it prints each pair's
// time ratio (stream / C library) next to its goal and the bound.
//
// The file lives in $TMPDIR (or /tmp) and is written once before the runs,
// so reads come from the page cache for every side alike.
#include "stream_api.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace ka_bench;

namespace {

constexpr size_t kFileSize = 16u << 20;

std::string g_read_path, g_write_path;
StreamApi g_api;

// The block functions, for the memory stream benchmarks.
struct BlockApi {
    HGLOBAL (*alloc)(uint32_t flags, uint32_t size);
    void *(*lock)(HGLOBAL h);
    HGLOBAL (*free)(HGLOBAL h);
    HGLOBAL (*handle)(const void *p);
} g_blocks;

const std::vector<uint8_t> &pattern() {
    static const std::vector<uint8_t> p = make_pattern();
    return p;
}

HTAV open_stream(const std::string &path, uint32_t flags) {
    std::string name = path;
    return g_api.open(name.data(), nullptr, flags);
}

void set_bytes(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}

// Each timed iteration opens, transfers the whole file and closes.
template <typename Body> void on_stream(benchmark::State &state, uint32_t flags, Body body) {
    for (auto _ : state) {
        HTAV h = open_stream(flags ? g_write_path : g_read_path, flags);
        benchmark::DoNotOptimize(body(h));
        g_api.close(h);
    }
    set_bytes(state);
}

template <typename Body> void on_file(benchmark::State &state, bool write, Body body) {
    for (auto _ : state) {
        FILE *fp = std::fopen(write ? g_write_path.c_str() : g_read_path.c_str(), write ? "w+" : "r");
        benchmark::DoNotOptimize(body(fp));
        std::fclose(fp);
    }
    set_bytes(state);
}

template <typename Body> void on_descriptor(benchmark::State &state, bool write, Body body) {
    for (auto _ : state) {
        const int fd = write ? ::open(g_write_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                             : ::open(g_read_path.c_str(), O_RDONLY);
        benchmark::DoNotOptimize(body(fd));
        ::close(fd);
    }
    set_bytes(state);
}

void BM_read_byte_tavRead(benchmark::State &state) {
    on_stream(state, TAV_READ, [](HTAV h) { return read_bytes_stream(g_api, h); });
}
void BM_read_byte_fgetc(benchmark::State &state) { on_file(state, false, read_bytes_fgetc); }
void BM_read_byte_getc_unlocked(benchmark::State &state) { on_file(state, false, read_bytes_unlocked); }
// The bounds: the least out-of-line byte calls, on a window loaded from the
// same file as the stream's is, and on a window of no file.
void BM_read_byte_window(benchmark::State &state) {
    for (auto _ : state) {
        ByteWindow w;
        w.fd = ::open(g_read_path.c_str(), O_RDONLY);
        benchmark::DoNotOptimize(read_bytes_stream(window_api(), reinterpret_cast<HTAV>(&w)));
        ::close(w.fd);
    }
    set_bytes(state);
}
void BM_read_byte_call_loop(benchmark::State &state) {
    for (auto _ : state) {
        ByteWindow w;
        w.left = kFileSize;
        benchmark::DoNotOptimize(read_bytes_stream(window_api(), reinterpret_cast<HTAV>(&w)));
    }
    set_bytes(state);
}

void BM_read_64k_tavRead(benchmark::State &state) {
    std::vector<uint8_t> buf(kChunk);
    on_stream(state, TAV_READ, [&](HTAV h) { return read_chunks_stream(g_api, h, buf.data()); });
}
void BM_read_64k_fread(benchmark::State &state) {
    std::vector<uint8_t> buf(kChunk);
    on_file(state, false, [&](FILE *fp) { return read_chunks_fread(fp, buf.data()); });
}
void BM_read_64k_read(benchmark::State &state) {
    std::vector<uint8_t> buf(kChunk);
    on_descriptor(state, false, [&](int fd) { return read_chunks_syscall(fd, buf.data()); });
}

void BM_write_byte_tavWrite(benchmark::State &state) {
    on_stream(state, TAV_CREATE | TAV_WRITE,
              [](HTAV h) { return write_bytes_stream(g_api, h, pattern().data(), kFileSize); });
}
void BM_write_byte_fputc(benchmark::State &state) {
    on_file(state, true, [](FILE *fp) { return write_bytes_fputc(fp, pattern().data(), kFileSize); });
}
void BM_write_byte_putc_unlocked(benchmark::State &state) {
    on_file(state, true, [](FILE *fp) { return write_bytes_unlocked(fp, pattern().data(), kFileSize); });
}
void BM_write_byte_window(benchmark::State &state) {
    for (auto _ : state) {
        ByteWindow w;
        w.fd = ::open(g_write_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        benchmark::DoNotOptimize(
            write_bytes_stream(window_api(), reinterpret_cast<HTAV>(&w), pattern().data(), kFileSize));
        window_flush(w);
        ::close(w.fd);
    }
    set_bytes(state);
}
void BM_write_byte_call_loop(benchmark::State &state) {
    for (auto _ : state) {
        ByteWindow w;
        benchmark::DoNotOptimize(
            write_bytes_stream(window_api(), reinterpret_cast<HTAV>(&w), pattern().data(), kFileSize));
    }
    set_bytes(state);
}

void BM_write_64k_tavWrite(benchmark::State &state) {
    on_stream(state, TAV_CREATE | TAV_WRITE,
              [](HTAV h) { return write_chunks_stream(g_api, h, pattern().data(), kFileSize); });
}
void BM_write_64k_fwrite(benchmark::State &state) {
    on_file(state, true, [](FILE *fp) { return write_chunks_fwrite(fp, pattern().data(), kFileSize); });
}
void BM_write_64k_write(benchmark::State &state) {
    on_descriptor(state, true, [](int fd) { return write_chunks_syscall(fd, pattern().data(), kFileSize); });
}

// A memory stream: reading a block in 64 KiB calls, and writing into a
// block made large enough, against memcpy of the same pieces.
struct Block {
    Block() {
        h = g_blocks.alloc(0x42, kFileSize + 1);
        p = g_blocks.lock(h);
        for (size_t off = 0; off < kFileSize; off += kChunk)
            std::memcpy(static_cast<uint8_t *>(p) + off, pattern().data(), kChunk);
        static_cast<uint8_t *>(p)[kFileSize] = 0xFF; // end marker
    }
    ~Block() { g_blocks.free(g_blocks.handle(p)); }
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
        src.fp = TAV_NO_FILE;
        HTAV h = g_api.open(nullptr, &src, TAV_READ);
        benchmark::DoNotOptimize(read_chunks_stream(g_api, h, buf.data()));
        g_api.close(h);
    }
    set_bytes(state);
}

void BM_memory_write_memcpy(benchmark::State &state) {
    Block b;
    for (auto _ : state) {
        uint8_t *dst = static_cast<uint8_t *>(b.p);
        for (size_t off = 0; off < kFileSize; off += kChunk)
            std::memcpy(dst + off, pattern().data(), kChunk);
        benchmark::DoNotOptimize(dst);
    }
    set_bytes(state);
}

void BM_memory_write_tavWrite(benchmark::State &state) {
    Block b;
    for (auto _ : state) {
        TavSource src{};
        src.lpSource = &b.p;
        src.dwMemSize = kFileSize + 1;
        src.dwGrowBy = 4096;
        src.fp = TAV_NO_FILE;
        HTAV h = g_api.open(nullptr, &src, TAV_CREATE | TAV_WRITE);
        benchmark::DoNotOptimize(write_chunks_stream(g_api, h, pattern().data(), kFileSize));
        g_blocks.free(h); // the end marker is not part of the comparison
        benchmark::DoNotOptimize(b.p);
    }
    set_bytes(state);
}

BENCHMARK(BM_read_byte_tavRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_byte_fgetc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_byte_getc_unlocked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_byte_window)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_byte_call_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_64k_tavRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_64k_fread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_64k_read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_byte_tavWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_byte_fputc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_byte_putc_unlocked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_byte_window)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_byte_call_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_64k_tavWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_64k_fwrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_64k_write)->Unit(benchmark::kMillisecond);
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
    void print_ratios() const;

private:
    // Milliseconds per iteration of a benchmark, or 0 when it did not run.
    double ms(const char *name) const {
        auto it = times_.find(name);
        return it == times_.end() ? 0 : it->second;
    }
    std::map<std::string, double> times_;
};

// One line per pair: the ratio and its goal (none for the pairs shown for
// information), then each side's speed and the bound's, in nanoseconds a
// byte for the byte pairs and GB/s for the others.
void RatioReporter::print_ratios() const {
    const struct {
        const char *what, *ours, *theirs, *bound, *bound_what;
        double goal;
        bool per_byte;
    } pairs[] = {
        {"read, 1 byte a call", "BM_read_byte_tavRead", "BM_read_byte_fgetc", "BM_read_byte_window",
         "least calls, window refilled by pread", 1.0, true},
        {"  against getc_unlocked", "BM_read_byte_tavRead", "BM_read_byte_getc_unlocked", "BM_read_byte_call_loop",
         "the same calls without a file", 0, true},
        {"read, 64 KiB a call", "BM_read_64k_tavRead", "BM_read_64k_fread", "BM_read_64k_read",
         "page-cache copy: read(2) of 64 KiB, as dd", 1.1, false},
        {"write, 1 byte a call", "BM_write_byte_tavWrite", "BM_write_byte_fputc", "BM_write_byte_window",
         "least calls, window flushed by pwrite", 1.0, true},
        {"  against putc_unlocked", "BM_write_byte_tavWrite", "BM_write_byte_putc_unlocked", "BM_write_byte_call_loop",
         "the same calls without a file", 0, true},
        {"write, 64 KiB a call", "BM_write_64k_tavWrite", "BM_write_64k_fwrite", "BM_write_64k_write",
         "page-cache copy: write(2) of 64 KiB, as dd", 0, false},
        {"memory read, 64 KiB", "BM_memory_read_tavRead", "BM_memory_read_memcpy", "BM_memory_read_memcpy", "memcpy",
         1.1, false},
        {"memory write, 64 KiB", "BM_memory_write_tavWrite", "BM_memory_write_memcpy", "BM_memory_write_memcpy",
         "memcpy", 1.1, false},
    };
    std::printf("\n%-24s %7s %7s  %-10s %-10s %-10s %s\n", "stream / C library", "ratio", "goal", "stream", "C library",
                "bound", "bound's measure");
    for (const auto &p : pairs) {
        const double a = ms(p.ours), b = ms(p.theirs), c = ms(p.bound);
        if (a <= 0 || b <= 0)
            continue;
        char goal[16] = "info";
        if (p.goal > 0)
            std::snprintf(goal, sizeof goal, "<= %.1f", p.goal);
        // ms per 16 MiB to ns a byte, or to GB/s.
        auto speed = [&](double t) {
            char s[24] = "-";
            if (t > 0 && p.per_byte)
                std::snprintf(s, sizeof s, "%.3f ns/B", t * 1e6 / kFileSize);
            else if (t > 0)
                std::snprintf(s, sizeof s, "%.2f GB/s", kFileSize / (t * 1e6));
            return std::string(s);
        };
        std::printf("%-24s %7.2f %7s  %-10s %-10s %-10s %s\n", p.what, a / b, goal, speed(a).c_str(), speed(b).c_str(),
                    speed(c).c_str(), p.bound_what);
    }
}

} // namespace

int main(int argc, char **argv) {
    if (!load_stream_api(KA_LIBRARY_PATH, g_api))
        return 1;
    g_blocks.alloc = reinterpret_cast<decltype(g_blocks.alloc)>(dlsym(g_api.library, "GlobalAlloc"));
    g_blocks.lock = reinterpret_cast<decltype(g_blocks.lock)>(dlsym(g_api.library, "GlobalLock"));
    g_blocks.free = reinterpret_cast<decltype(g_blocks.free)>(dlsym(g_api.library, "GlobalFree"));
    g_blocks.handle = reinterpret_cast<decltype(g_blocks.handle)>(dlsym(g_api.library, "GlobalHandle"));
    if (!g_blocks.alloc || !g_blocks.lock || !g_blocks.free || !g_blocks.handle) {
        std::fprintf(stderr, "%s lacks the block functions\n", KA_LIBRARY_PATH);
        return 1;
    }
    const char *tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    g_read_path = dir + "/ka_io_bench_read." + std::to_string(getpid());
    g_write_path = dir + "/ka_io_bench_write." + std::to_string(getpid());
    FILE *fp = std::fopen(g_read_path.c_str(), "w");
    bool written = fp != nullptr;
    for (size_t off = 0; written && off < kFileSize; off += kChunk)
        written = std::fwrite(pattern().data(), 1, kChunk, fp) == kChunk;
    if (!fp || std::fclose(fp) != 0 || !written) {
        std::fprintf(stderr, "cannot write %s\n", g_read_path.c_str());
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    std::remove(g_read_path.c_str());
    std::remove(g_write_path.c_str());
    return 0;
}
