// A filter-side session on the real libvelt2.so for the tests: the host's
// setup record with its device texts, the output session, the stand-in's
// diagnostic call log (VELT2_TRACE) and optional injected errors
// (VELT2_INJECT), both read when the session opens.
#ifndef KA_TESTS_SUPPORT_VELT2_SESSION_H
#define KA_TESTS_SUPPORT_VELT2_SESSION_H

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/status_recorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace ka_test {

template <typename Fn> Fn slot_fn(const GdsfSession *g, int n) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(g->lpTable[n]));
}

struct Velt2Session {
    TempDir dir;
    SetupHost host;
    std::string log = dir.file("calls.log");
    GdsfSession *gdsf = nullptr;

    explicit Velt2Session(const std::string &output = "out.trace", const char *device = "trace",
                          std::optional<std::string> inject = std::nullopt) {
        ScopedEnv trace("VELT2_TRACE", log);
        ScopedEnv injection("VELT2_INJECT", inject);
        gdsf = OpenGDSF(nullptr);
        EXPECT_NE(gdsf, nullptr);
        host.setup->lpGdsf = gdsf;
        const std::string path = output.empty() ? std::string() : dir.file(output);
        std::snprintf(host.setup->szDeviceArg1, sizeof host.setup->szDeviceArg1, "%s", path.c_str());
        std::snprintf(host.setup->szDeviceArg2, sizeof host.setup->szDeviceArg2, "%s", device);
    }
    ~Velt2Session() { close(); }

    int32_t close() {
        int32_t r = 0;
        if (gdsf)
            r = CloseGDSF(gdsf);
        gdsf = nullptr;
        host.setup->lpGdsf = nullptr;
        return r;
    }

    FilterSetup *setup() { return host.setup.get(); }
    std::string output() const { return host.setup->szDeviceArg1; }
    std::vector<std::string> calls() const { return read_lines(log); }

    // Calls with names only (arguments and results cut off).
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const std::string &line : calls())
            out.push_back(line.substr(0, line.find(' ')));
        return out;
    }

    // Slot calls the session functions do not wrap.
    void vdc_extent(int x1, int y1, int x2, int y2) {
        GdsfRect r{uint64_t(uint16_t(x1)), uint64_t(uint16_t(y1)), uint64_t(uint16_t(x2)), uint64_t(uint16_t(y2))};
        slot_fn<intptr_t (*)(void *, const GdsfRect *)>(gdsf, GDSF_VDC_EXTENT)(gdsf->lpSession, &r);
    }
    void scaling(int32_t mode, double factor) {
        slot_fn<intptr_t (*)(void *, int32_t, double)>(gdsf, GDSF_SCALING_MODE)(gdsf->lpSession, mode, factor);
    }
    void begin_cells(const GdsfCellPoints &p, int32_t cols, int32_t rows) {
        GdsfCellDims d{cols, rows};
        slot_fn<intptr_t (*)(void *, const GdsfCellPoints *, const GdsfCellDims *, int32_t, int32_t, int32_t, int32_t,
                             int32_t, double, double, double)>(gdsf, GDSF_BEGIN_CELL_ARRAY)(
            gdsf->lpSession, &p, &d, 65535, 0, 1, 3, 0, double(rows), double(cols), 0.0);
    }
    void band(const GdsfCellPoints &p, int32_t cols, int32_t rows, const uint8_t *data, double d1 = 0, double d2 = 0) {
        GdsfCellDims d{cols, rows};
        slot_fn<intptr_t (*)(void *, const GdsfCellPoints *, const GdsfCellDims *, int32_t, int32_t, const uint8_t *,
                             double, double)>(gdsf, GDSF_CELL_ARRAY_BAND)(gdsf->lpSession, &p, &d, 65535, 1, data, d1,
                                                                          d2);
    }
    void end_cells() { slot_fn<intptr_t (*)(void *)>(gdsf, GDSF_END_CELL_ARRAY)(gdsf->lpSession); }
};

// Corners of a cell array from (x, top) spanning width x rows, rows going
// down, as the filter sends them.
inline GdsfCellPoints corners(int x, int top, int width, int rows) {
    auto s = [](int v) { return uint64_t(uint16_t(v)); };
    return GdsfCellPoints{s(x), s(top), s(x + width), s(top - rows), s(x + width), s(top)};
}

} // namespace ka_test

#endif
