// Throughput of the XBM token reader and row decoder, in bytes of XBM text
// per second, over text in memory, through a file stream and through a host
// I/O routine; and the cost of rows that meet the end of a short input.
//
// The texts are those that common writers produce for a random picture:
// netpbm's pbmtoxbm (",0x12" with no blanks, fifteen to a line), X11's
// XWriteBitmapFile (" 0x12," twelve to a line), and X10 short data.
#include "ka_xbm2/io.h"
#include "xbm/header.h"
#include "xbm/raster.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace ka::xbm;

namespace {

std::string make_text(int w, int h, int style) {
    std::mt19937 rng(7);
    const int units = style == 2 ? (w + 15) / 16 : (w + 7) / 8;
    std::string t = "#define b_width " + std::to_string(w) + "\n#define b_height " + std::to_string(h) + "\n";
    t += style == 2 ? "static short b_bits[] = {\n" : "static char b_bits[] = {\n";
    char buf[16];
    const long n = static_cast<long>(units) * h;
    for (long i = 0; i < n; ++i) {
        if (style == 0)
            snprintf(buf, sizeof buf, "%s0x%02x",
                     i == 0        ? " "
                     : i % 15 == 0 ? ",\n "
                                   : ",",
                     static_cast<unsigned>(rng() & 0xFF));
        else if (style == 1)
            snprintf(buf, sizeof buf, "%s0x%02x,", i % 12 == 0 ? "\n  " : " ", static_cast<unsigned>(rng() & 0xFF));
        else
            snprintf(buf, sizeof buf, "%s0x%04x,", i % 8 == 0 ? "\n  " : " ", static_cast<unsigned>(rng() & 0xFFFF));
        t += buf;
    }
    t += "};\n";
    return t;
}

// Decodes a whole picture as the import does: the header, then the rows
// with a sync after each row.
void decode_all(ByteSource &src, std::vector<uint8_t> &out) {
    TokenReader r(src);
    XbmHeader h;
    parse_header(r, h);
    r.sync();
    const RasterGeometry g = raster_geometry(h);
    out.resize(static_cast<size_t>(g.stride) * static_cast<size_t>(g.height));
    for (int32_t row = 0; row < g.height; ++row) {
        decode_row(r, g, out.data() + static_cast<size_t>(row) * static_cast<size_t>(g.stride));
        r.sync();
    }
}

void BM_DecodeMemory(benchmark::State &state) {
    const std::string text = make_text(4000, 4000, static_cast<int>(state.range(0)));
    std::vector<uint8_t> out;
    for (auto _ : state) {
        SpanSource src({reinterpret_cast<const uint8_t *>(text.data()), text.size()});
        decode_all(src, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeMemory)->Arg(0)->Arg(1)->Arg(2)->ArgName("style")->Unit(benchmark::kMillisecond);

// The same through a file stream, as the import reads a named file.
void BM_DecodeFileStream(benchmark::State &state) {
    const std::string text = make_text(4000, 4000, static_cast<int>(state.range(0)));
    char path[] = "/tmp/ka_xbm_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        state.SkipWithError("cannot write the scratch file");
        return;
    }
    close(fd);
    std::vector<uint8_t> out;
    for (auto _ : state) {
        HTAV h = tavOpen(path, nullptr, 0);
        StreamSource src(h);
        decode_all(src, out);
        tavClose(h);
        benchmark::DoNotOptimize(out.data());
    }
    unlink(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeFileStream)->Arg(0)->Arg(1)->ArgName("style")->Unit(benchmark::kMillisecond);

// A host I/O routine over a text in memory, as a host that holds its file
// in its own buffer answers: reads copy, seeks move the position.
struct TextRoutine {
    const std::string *text;
    int64_t pos = 0;
    static intptr_t hook(void *cookie, int32_t op, void *arg, int32_t count) {
        auto *t = static_cast<TextRoutine *>(cookie);
        switch (op) {
        case TAV_HOOK_OPEN:
            t->pos = 0;
            return reinterpret_cast<intptr_t>(cookie);
        case TAV_HOOK_READ: {
            const int64_t n = std::clamp<int64_t>(static_cast<int64_t>(t->text->size()) - t->pos, 0, count);
            std::memcpy(arg, t->text->data() + t->pos, static_cast<size_t>(n));
            t->pos += n;
            return static_cast<intptr_t>(n);
        }
        case TAV_HOOK_SEEK: {
            const int64_t base = count == 0 ? 0 : count == 1 ? t->pos : static_cast<int64_t>(t->text->size());
            t->pos = base + *static_cast<int32_t *>(arg);
            return static_cast<intptr_t>(t->pos);
        }
        default:
            return 0;
        }
    }
};

HTAV open_routine(TextRoutine &routine) {
    TavSource source{};
    source.lpSource = &routine;
    source.lpfnHook = &TextRoutine::hook;
    char name[] = "";
    return tavOpen(name, &source, 0);
}

// The same text through a host's routine, as an import with escape 81.
void BM_DecodeHookStream(benchmark::State &state) {
    const std::string text = make_text(4000, 4000, static_cast<int>(state.range(0)));
    TextRoutine routine{&text};
    std::vector<uint8_t> out;
    for (auto _ : state) {
        HTAV h = open_routine(routine);
        StreamSource src(h);
        decode_all(src, out);
        tavClose(h);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeHookStream)->Arg(0)->Arg(1)->ArgName("style")->Unit(benchmark::kMillisecond);

// A short input declaring a large picture: every row after the first meets
// the end of the input. Through memory (arg 0) and a host's routine (arg 1)
// the cost should be the same: an ended input is not asked again.
void BM_ShortInputEnd(benchmark::State &state) {
    const std::string text = "#define s_width 8000\n#define s_height 8000\nstatic char s_bits[] = {\n"
                             "0xff, 0x00, 0x13, 0x55 };\n";
    TextRoutine routine{&text};
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (state.range(0) == 0) {
            SpanSource src({reinterpret_cast<const uint8_t *>(text.data()), text.size()});
            decode_all(src, out);
        } else {
            HTAV h = open_routine(routine);
            StreamSource src(h);
            decode_all(src, out);
            tavClose(h);
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ShortInputEnd)->Arg(0)->Arg(1)->ArgName("hook")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
