// Running out of memory in the library search and in opening the output
// session along the search list, swept over every memory request: the
// search list, the candidate paths, the library record, the session record
// and the output library's own session. (The import's sweep in tests/xbm
// finds the output library beside the program, where the search needs no
// memory.)
#include "filter/loading.h"
#include "filter_fixture.h"
#include "support/alloc_sweep.h"

#include <gtest/gtest.h>

#include <cstring>

using ka_test::FailingAllocation;
using ka_test::ScopedEnv;
using ka_test::TempDir;

namespace {

// A name found only in the last directory of the search list: a candidate
// that cannot be formed is passed over, the list that cannot be formed
// finds nothing, and either way the caller's buffer keeps its name.
TEST(OutOfMemory, FindFilterAlongTheSearchList) {
    TempDir a, b;
    const std::string found = b.touch("libfound.so");
    ScopedEnv libs("LD_LIBRARY_PATH", a.path().string() + ":" + b.path().string());
    ScopedEnv paths("PATH", a.path().string());
    const uint64_t runs = ka_test::sweep_allocations([&](uint64_t n) {
        char name[260] = "libfound.so";
        bool found_it, no_memory = false;
        bool struck;
        {
            FailingAllocation fail(n);
            found_it = ka::filter::find_filter(name, sizeof name, &no_memory);
            struck = FailingAllocation::struck();
        }
        // Passing over the candidate in a still finds the one in b.
        EXPECT_TRUE(found_it || struck) << "request " << n;
        EXPECT_EQ(no_memory, !found_it) << "request " << n;
        EXPECT_STREQ(name, found_it ? found.c_str() : "libfound.so") << "request " << n;
        return struck;
    });
    EXPECT_GE(runs, 3u); // the list and the candidates in a and b
}

// OpenGDSF on the output library found along the list: every failure is a
// null session said to be for want of memory, with the library released.
TEST(OutOfMemory, OpenOutputSession) {
    ScopedEnv libs("LD_LIBRARY_PATH", KA_LIB_DIR);
    const uint64_t runs = ka_test::sweep_allocations([&](uint64_t n) {
        GdsfSession *g;
        bool no_memory = false, struck;
        {
            FailingAllocation fail(n);
            g = ka::filter::open_gdsf(nullptr, &no_memory);
            struck = FailingAllocation::struck();
        }
        EXPECT_EQ(g == nullptr, struck) << "request " << n;
        EXPECT_EQ(no_memory, struck) << "request " << n;
        if (g)
            CloseGDSF(g);
        GdsfSession *again = OpenGDSF(nullptr);
        EXPECT_NE(again, nullptr) << "after request " << n;
        CloseGDSF(again);
        return struck;
    });
    EXPECT_GE(runs, 4u); // list, candidate, library record, session record, the library's session
}

} // namespace
