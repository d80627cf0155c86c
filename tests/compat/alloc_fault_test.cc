// The memory-request switch that the out-of-memory tests use: which request
// fails, that a persistent failure keeps failing, that standard containers
// are reached through the replaced operator new, and that the sweep stops
// once a call no longer meets the failing request.
#include "support/alloc_sweep.h"

#include "ka_xbm2/compat.h"

#include <gtest/gtest.h>

#include <new>
#include <vector>

namespace {

using ka_test::FailingAllocation;

TEST(AllocFault, OnlyTheNthRequestFailsUnlessTheFailurePersists) {
    for (bool persistent : {false, true}) {
        FailingAllocation fail(2, persistent);
        HGLOBAL a = GlobalAlloc(0x42, 16);
        HGLOBAL b = GlobalAlloc(0x42, 16);
        HGLOBAL c = GlobalAlloc(0x42, 16);
        EXPECT_NE(a, nullptr);
        EXPECT_EQ(b, nullptr);
        EXPECT_EQ(c != nullptr, !persistent);
        EXPECT_EQ(ka::compat::failed_allocations(), persistent ? 2u : 1u);
        GlobalFree(a);
        GlobalFree(c);
    }
    HGLOBAL after = GlobalAlloc(0x42, 16);
    EXPECT_NE(after, nullptr) << "the scope turns the switch off";
    GlobalFree(after);
}

TEST(AllocFault, ReachesEveryKindOfRequest) {
    {
        FailingAllocation fail(1, true);
        EXPECT_EQ(tavPtrGlobalAlloc(8), nullptr);
        EXPECT_EQ(memalloc(8), nullptr);
        EXPECT_EQ(GlobalPointerToHandle(&fail, 1), nullptr);
        EXPECT_EQ(new (std::nothrow) int(1), nullptr);
        EXPECT_THROW(std::vector<int>(4), std::bad_alloc);
    }
    EXPECT_EQ(ka::compat::failed_allocations(), 5u);
}

TEST(AllocFault, SweepEndsAtTheFirstRunThatDoesNotStrike) {
    std::vector<uint64_t> struckAt;
    const uint64_t runs = ka_test::sweep_allocations([&](uint64_t n) {
        FailingAllocation fail(n);
        void *blocks[3] = {tavPtrGlobalAlloc(8), tavPtrGlobalAlloc(8), tavPtrGlobalAlloc(8)};
        const bool struck = FailingAllocation::struck();
        if (struck)
            struckAt.push_back(n);
        for (void *p : blocks)
            tavPtrGlobalFree(p);
        return struck;
    });
    EXPECT_EQ(runs, 3u);
    EXPECT_EQ(struckAt, (std::vector<uint64_t>{1, 2, 3}));
}

} // namespace
