// The writer when memory runs out: a whole file, from the container's open
// to its close, with its nth memory request failing (once, or from then
// on), for every n until the file no longer meets the failure. Each run
// must report the failure through some call's failure value, go on safely
// to the end, free everything it made (the sanitizer build checks for
// leaks), and leave either a file that is whole for every call that
// succeeded (when the root's close returned 0) or one the close reported
// as failed; the next file written afterwards comes out as usual.
#include "storage/cfb_fixture.h"
#include "storage/faulty_file.h"
#include "support/alloc_sweep.h"

#include <gtest/gtest.h>

namespace {

using namespace ka_test;

const Fixture kFile{{"Inner"},
                    {{"", "Small", 100, 100, 1},
                     {"", "Large", 9000, 4096, 2, 100, 5000},
                     {"Inner", "Nested", 300, 64, 3},
                     {"", "Empty", 0, 1, 4}}};

// What the library's reader finds in the file against what the calls that
// succeeded wrote: every stream created (whole, as a close that returned 0
// promises), and nothing else.
void ExpectWholeForWhatSucceeded(const Bytes &file, const Fixture &fx, const RunResult &r, uint64_t n) {
    std::map<std::string, Bytes> expected, found;
    for (size_t i = 0; i < fx.streams.size(); ++i) {
        if (!r.streams[i])
            continue;
        EXPECT_EQ(r.streams[i], 2) << "a write failed, yet the close succeeded (request " << n << ")";
        expected[fx.streams[i].Path()] = fx.streams[i].Content();
    }
    const std::string path = cfbtest::temp_file(file);
    EXPECT_TRUE(cfbtest::library_streams(path, found)) << n;
    EXPECT_EQ(found, expected) << n;
    unlink(path.c_str());
}

TEST(WriteMemory, EveryFailedRequestIsReportedAndReleased) {
    Prepared fx(kFile);
    FaultyFile clean;
    ASSERT_TRUE(WriteFixture(clean.OpenHook(), fx, [] {}).allSucceeded);
    for (bool persistent : {false, true}) {
        uint64_t closedWhole = 0;
        const uint64_t runs = sweep_allocations([&](uint64_t n) {
            FaultyFile f;
            bool struck;
            {
                FailingAllocation fail(n, persistent);
                WriteFixture(f.OpenHook(), fx, [] {});
                struck = FailingAllocation::struck();
            }
            const RunResult &r = fx.result;
            if (r.allSucceeded) {
                // Nothing failed, or the request that failed had a way
                // around it: the file is the usual one.
                EXPECT_TRUE(f.data == clean.data) << "request " << n << " failed unreported";
            } else {
                EXPECT_TRUE(struck) << n;
                if (r.rootClose == 0) {
                    ++closedWhole;
                    ExpectWholeForWhatSucceeded(f.data, kFile, r, n);
                }
            }
            // The next file is written as if nothing had happened.
            FaultyFile next;
            EXPECT_TRUE(WriteFixture(next.OpenHook(), fx, [] {}).allSucceeded) << n;
            EXPECT_TRUE(next.data == clean.data) << n;
            return struck && !HasFailure();
        });
        ASSERT_FALSE(HasFailure()) << "persistent " << persistent;
        EXPECT_GT(runs, 30u) << persistent;
        // A single failure that strikes a creation leaves a file closed whole
        // without the entry that could not be made.
        if (!persistent) {
            EXPECT_GT(closedWhole, 0u);
        }
    }
}

TEST(WriteMemory, SetFatEntryThatCannotGrowChangesNothing) {
    uint32_t *fat = static_cast<uint32_t *>(tavPtrGlobalAlloc(512));
    uint32_t **holder = static_cast<uint32_t **>(tavPtrGlobalAlloc(sizeof fat));
    std::memset(fat, 0xFF, 512);
    *holder = fat;
    uint32_t sectors = 1;
    {
        FailingAllocation fail(1, true);
        EXPECT_EQ(SetFatEntry(&sectors, holder, 128, 7), 0);
        EXPECT_EQ(SetFatEntry(&sectors, holder, 5, 7), 1) << "no growth, no memory needed";
    }
    EXPECT_EQ(sectors, 1u);
    EXPECT_EQ(*holder, fat);
    EXPECT_EQ(fat[5], 7u);
    tavPtrGlobalFree(fat);
    tavPtrGlobalFree(holder);
}

} // namespace
