// Movable memory blocks: header layout, allocation lengths, the back-offset
// byte, reallocation, wrapping handles, the pointer family and the plain
// heap pair. Allocation failures run in a forked child whose address space
// is capped and whose heap is used up, so the message can be read back.
#include <ka_xbm2/compat.h>

#include "support/child_process.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

namespace {

GlobalBlock *header(HGLOBAL h) { return static_cast<GlobalBlock *>(h); }
unsigned char *bytes(void *p) { return static_cast<unsigned char *>(p); }

bool all_zero(const void *p, size_t n) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i])
            return false;
    return true;
}

struct LengthCase {
    uint32_t size;
    size_t length; // the whole allocation: header and data
};

void PrintTo(const LengthCase &c, std::ostream *os) { *os << "size " << c.size << ", length " << c.length; }

class AllocationLength : public testing::TestWithParam<LengthCase> {};

TEST_P(AllocationLength, HeaderAndZeroedDataFillTheWholeAllocation) {
    const auto [size, length] = GetParam();
    HGLOBAL h = GlobalAlloc(0x42, size);
    ASSERT_NE(h, nullptr);
    GlobalBlock *b = header(h);
    EXPECT_EQ(b->dwSize, size);
    EXPECT_EQ(b->dwFlags, 0x42u);
    EXPECT_EQ(b->nLockCount, 0u);
    EXPECT_EQ(b->lpData, bytes(h) + 32);
    EXPECT_EQ(b->cbDataOffset, 32);
    EXPECT_EQ(GlobalSize(h), size);
    EXPECT_GE(malloc_usable_size(h), length);
    // The slack beyond the requested size belongs to the block too: all of
    // it starts zeroed and may be written (a sanitizer build checks this).
    EXPECT_TRUE(all_zero(bytes(h) + 25, length - 25));
    std::memset(b->lpData, 0xA5, length - 32);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AllocationLength,
                         testing::Values(LengthCase{0, 40}, LengthCase{1, 40}, LengthCase{2, 48}, LengthCase{9, 48},
                                         LengthCase{10, 56}, LengthCase{100, 144}, LengthCase{4096, 4136}),
                         [](const auto &info) { return "size" + std::to_string(info.param.size); });

TEST(GlobalBlockTest, LockWritesBackOffsetByteAndHandleFindsTheBlock) {
    HGLOBAL h = GlobalAlloc(0, 24);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(header(h)->reserved[6], 0); // not written before the first lock
    void *data = GlobalLock(h);
    EXPECT_EQ(data, header(h)->lpData);
    EXPECT_EQ(bytes(data)[-1], 32);
    EXPECT_EQ(GlobalHandle(data), h);
    EXPECT_EQ(tavPtrGlobalHandle(data), h);
    // Locks are not counted and unlocking never fails.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(GlobalLock(h), data);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(GlobalUnlock(h), 0);
    EXPECT_EQ(header(h)->nLockCount, 0u);
    GlobalFree(h);
}

TEST(GlobalBlockTest, NullHandlesAndPointers) {
    EXPECT_EQ(GlobalLock(nullptr), nullptr);
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
    EXPECT_EQ(GlobalHandle(nullptr), nullptr);
    EXPECT_EQ(GlobalUnlock(nullptr), 0);
    EXPECT_EQ(tavPtrGlobalFree(nullptr), nullptr);
    EXPECT_EQ(tavPtrGlobalHandle(nullptr), nullptr);
}

TEST(GlobalBlockTest, CompactReportsTheRequestOr65536) {
    EXPECT_EQ(GlobalCompact(0), 65536u);
    EXPECT_EQ(GlobalCompact(5), 5u);
    EXPECT_EQ(GlobalCompact(0xFFFFFFFFu), 0xFFFFFFFFu);
}

struct ReAllocCase {
    uint32_t from, to;
};

void PrintTo(const ReAllocCase &c, std::ostream *os) { *os << c.from << " to " << c.to; }

class ReAlloc : public testing::TestWithParam<ReAllocCase> {};

TEST_P(ReAlloc, KeepsTheSmallerSizeAndZeroFillsTheRest) {
    const auto [from, to] = GetParam();
    HGLOBAL h = GlobalAlloc(0x42, from);
    ASSERT_NE(h, nullptr);
    unsigned char *old = bytes(GlobalLock(h));
    for (uint32_t i = 0; i < from; ++i)
        old[i] = static_cast<unsigned char>(i + 1);
    HGLOBAL fresh = GlobalReAlloc(h, to, 0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GlobalSize(fresh), to);
    EXPECT_EQ(header(fresh)->dwFlags, 0u);
    unsigned char *data = bytes(GlobalLock(fresh));
    EXPECT_EQ(GlobalHandle(data), fresh);
    const uint32_t kept = from < to ? from : to;
    for (uint32_t i = 0; i < kept; ++i)
        ASSERT_EQ(data[i], static_cast<unsigned char>(i + 1)) << "byte " << i;
    EXPECT_TRUE(all_zero(data + kept, to - kept));
    GlobalFree(fresh);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReAlloc,
                         testing::Values(ReAllocCase{10, 100}, ReAllocCase{100, 10}, ReAllocCase{0, 16},
                                         ReAllocCase{16, 0}, ReAllocCase{12288, 24576}),
                         [](const auto &info) {
                             return std::to_string(info.param.from) + "to" + std::to_string(info.param.to);
                         });

TEST(GlobalBlockTest, WrappingHandleLocksToCallerMemoryAndFreesOnlyItsHeader) {
    char caller[64] = "caller's bytes";
    HGLOBAL h = GlobalPointerToHandle(caller, sizeof caller);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), sizeof caller);
    EXPECT_EQ(header(h)->nLockCount, 0u);
    EXPECT_EQ(header(h)->cbDataOffset, 32);
    EXPECT_EQ(GlobalLock(h), caller);
    // Locking writes only inside the header, never into the caller's bytes.
    EXPECT_STREQ(caller, "caller's bytes");
    // Freeing a stack buffer would be caught by a sanitizer build.
    EXPECT_EQ(GlobalFree(h), nullptr);
    EXPECT_STREQ(caller, "caller's bytes");
}

TEST(GlobalBlockTest, ReAllocOfWrappingHandleCopiesCallerMemory) {
    char caller[8] = "abcdefg";
    HGLOBAL h = GlobalPointerToHandle(caller, sizeof caller);
    ASSERT_NE(h, nullptr);
    HGLOBAL fresh = GlobalReAlloc(h, 32, 0x42);
    ASSERT_NE(fresh, nullptr);
    const char *data = static_cast<const char *>(GlobalLock(fresh));
    EXPECT_STREQ(data, "abcdefg");
    EXPECT_TRUE(all_zero(data + 8, 24));
    EXPECT_STREQ(caller, "abcdefg");
    GlobalFree(fresh);
}

TEST(PointerFamilyTest, AllocLocksA0x42BlockAndSizeZeroGivesNull) {
    EXPECT_EQ(tavPtrGlobalAlloc(0), nullptr);
    void *p = tavPtrGlobalAlloc(20);
    ASSERT_NE(p, nullptr);
    HGLOBAL h = tavPtrGlobalHandle(p);
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_EQ(header(h)->dwFlags, 0x42u);
    EXPECT_EQ(GlobalSize(h), 20u);
    EXPECT_TRUE(all_zero(p, 20));
    EXPECT_EQ(tavPtrGlobalFree(p), nullptr);
}

TEST(PointerFamilyTest, ReAllocFromNullAllocatesAndSizeZeroFrees) {
    void *p = tavPtrGlobalReAlloc(nullptr, 10, 2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(GlobalSize(tavPtrGlobalHandle(p)), 10u);
    EXPECT_EQ(header(tavPtrGlobalHandle(p))->dwFlags, 0x42u);
    std::memcpy(p, "123456789", 10);
    void *q = tavPtrGlobalReAlloc(p, 40, 1);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(header(tavPtrGlobalHandle(q))->dwFlags, 0x43u); // the given flags, and 0x42
    EXPECT_STREQ(static_cast<char *>(q), "123456789");
    EXPECT_TRUE(all_zero(static_cast<char *>(q) + 10, 30));
    // A sanitizer build reports a leak if size 0 did not free the block.
    EXPECT_EQ(tavPtrGlobalReAlloc(q, 0, 2), nullptr);
    EXPECT_EQ(tavPtrGlobalReAlloc(nullptr, 0, 2), nullptr);
}

TEST(PlainHeapTest, MemallocZeroFillsAndIfFreeClears) {
    void *one = memalloc(0);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(*static_cast<unsigned char *>(one), 0);
    void *many = memalloc(300);
    ASSERT_NE(many, nullptr);
    EXPECT_TRUE(all_zero(many, 300));
    EXPECT_EQ(if_free(&one), 0);
    EXPECT_EQ(one, nullptr);
    EXPECT_EQ(if_free(&one), 0); // already null: nothing to free
    EXPECT_EQ(if_free(&many), 0);
    EXPECT_EQ(many, nullptr);
}

// ---- allocation failure ----------------------------------------------------

// Where the starved child's allocations go, so that the compiler cannot drop
// them as unused.
void *volatile heap_sink;

// Runs body in a child whose address space is capped just above its current
// size and whose heap is then used up, so that every further heap request
// fails. Returns what the child wrote on standard output, and its exit code
// through *status.
std::string run_starved(const std::function<int()> &body, int *status) {
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        static char outbuf[4096];
        setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
        if (!ka_test::cap_address_space(4u << 20))
            _exit(90);
        // Large requests first, then every small size class one by one:
        // each size has its own per-thread cache of free chunks.
        auto take_all = [](size_t size) {
            for (void *p = std::malloc(size); p; p = std::malloc(size))
                heap_sink = p;
        };
        for (size_t size = 1u << 20; size > 4096; size /= 2)
            take_all(size);
        for (size_t size = 4096; size > 0; --size)
            take_all(size);
        const int rc = body();
        std::fflush(stdout);
        _exit(rc);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return out;
}

struct FailureCase {
    uint32_t size;
    const char *length; // the allocation length, as a 32-bit number
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << "size " << c.size << ", message names " << c.length; }

class AllocationFailure : public testing::TestWithParam<FailureCase> {
protected:
    void SetUp() override {
#ifdef KA_HEAP_IS_SANITIZED
        GTEST_SKIP() << "the sanitizer's allocator aborts instead of failing";
#endif
    }
};

TEST_P(AllocationFailure, PrintsTheAllocationLengthAndReturnsNull) {
    const auto [size, length] = GetParam();
    int status = -1;
    const std::string out = run_starved([size = size] { return GlobalAlloc(0x42, size) ? 1 : 0; }, &status);
    EXPECT_EQ(status, 0) << "the block was made after all";
    EXPECT_EQ(out, std::string("GlobalAlloc function failed due to insufficient memory: needs ") + length +
                       " bytes memory!!\n");
}

// Near 4 GiB the 64-bit length is printed as its low 32 bits.
INSTANTIATE_TEST_SUITE_P(Sizes, AllocationFailure,
                         testing::Values(FailureCase{100, "144"}, FailureCase{0, "40"},
                                         FailureCase{0x7FFFFFFFu, "2147483688"}, FailureCase{0xFFFFFFF0u, "24"},
                                         FailureCase{0xFFFFFFFFu, "40"}),
                         [](const auto &info) { return "size" + std::to_string(info.param.size); });

TEST_F(AllocationFailure, FailedReAllocLeavesTheOldBlockAlone) {
    HGLOBAL h = GlobalAlloc(0x42, 16);
    ASSERT_NE(h, nullptr);
    std::memcpy(GlobalLock(h), "kept", 5);
    int status = -1;
    const std::string out = run_starved(
        [h] {
            if (GlobalReAlloc(h, 1u << 30, 0))
                return 1;
            const char *data = static_cast<const char *>(GlobalLock(h));
            return GlobalSize(h) == 16 && std::strcmp(data, "kept") == 0 ? 0 : 2;
        },
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "GlobalAlloc function failed due to insufficient memory: needs 1073741864 bytes memory!!\n");
    GlobalFree(h);
}

TEST_F(AllocationFailure, FailedPointerReAllocGivesNullAndTheMessage) {
    void *p = tavPtrGlobalAlloc(16);
    ASSERT_NE(p, nullptr);
    int status = -1;
    const std::string out = run_starved([p] { return tavPtrGlobalReAlloc(p, 100, 0) ? 1 : 0; }, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "GlobalAlloc function failed due to insufficient memory: needs 144 bytes memory!!\n");
    tavPtrGlobalFree(p);
}

TEST_F(AllocationFailure, MemallocAndTavPtrGlobalAllocGiveNull) {
    int status = -1;
    const std::string out =
        run_starved([] { return memalloc(64) == nullptr && tavPtrGlobalAlloc(64) == nullptr ? 0 : 1; }, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "GlobalAlloc function failed due to insufficient memory: needs 104 bytes memory!!\n");
}

} // namespace
