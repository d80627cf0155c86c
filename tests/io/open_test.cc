// Opening streams: every route of tavOpen (named files and their modes,
// standard input, the caller's stdio stream, memory blocks, hooks, a provider
// installed through libquen.so), the delete and exists operations, and the
// size check and format settings.
#include "stream_fixture.h"

#include "quen.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

using namespace ka_test;

// Allocation failure on demand: the library's blocks come from calloc, and
// this executable's calloc is the one the library calls. When armed, the
// next call fails. (Not under AddressSanitizer, which owns calloc itself.)
#if defined(__SANITIZE_ADDRESS__)
#define KA_TEST_FAIL_CALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Without the replacement calloc the arming code is left out too, and the test that depends on it
// skips itself.
#define KA_TEST_FAIL_CALLOC 0
#endif
#endif
#ifndef KA_TEST_FAIL_CALLOC
#define KA_TEST_FAIL_CALLOC 1
extern "C" void *__libc_calloc(size_t n, size_t size);
// One-shot: calloc clears it before failing, so the allocation after the failed one works again.
static bool g_fail_next_calloc = false;
extern "C" void *calloc(size_t n, size_t size) {
    if (g_fail_next_calloc) {
        g_fail_next_calloc = false;
        return nullptr;
    }
    return __libc_calloc(n, size);
}
#endif

namespace {

// A hook that records every call and serves reads from a fixed text.
struct HookCall {
    // Null for ops 6 and 7, the descriptor's lpSource for op 1, and after that the value that op 1
    // returned. A direct open never calls op 1, so its cookie is lpHookData.
    void *cookie;
    int32_t op;
    std::string arg; // name for ops 1, 6, 7; data for op 3; offset for op 4
    // The meaning changes with the op: open flags for 1, a byte count for 2 and 3, the seek origin
    // for 4, and 0 for the others seen here.
    int32_t count;
};
struct HookLog {
    std::vector<HookCall> calls;
    // Any non-zero value accepts the open and becomes the cookie of the later calls; 0 declines
    // it.
    intptr_t open_answer = 0x1234;
    intptr_t answer = 0;
};
// A hook is a plain function and its cookie is itself under test, so the log is reached through
// this pointer, which SetUp aims at the current fixture.
HookLog *g_hook = nullptr;

// Arguments are copied into the log during the call, because the pointers need not stay valid
// until the test compares them. The call is logged before any answer is chosen, so declined opens
// are recorded as well.
intptr_t recording_hook(void *cookie, int32_t op, void *arg, int32_t count) {
    HookCall c{cookie, op, "", count};
    if ((op == 1 || op == 6 || op == 7) && arg)
        c.arg = static_cast<const char *>(arg);
    // Written data carries no terminator, so its length has to come from count.
    if (op == 3)
        c.arg.assign(static_cast<const char *>(arg), static_cast<size_t>(count));
    if (op == 4)
        c.arg = std::to_string(*static_cast<int32_t *>(arg));
    g_hook->calls.push_back(c);
    if (op == 1)
        return g_hook->open_answer;
    // Every read is answered in full, so a hook stream in these tests has no end of data.
    if (op == 2) {
        std::memset(arg, 'h', static_cast<size_t>(count));
        return count;
    }
    return g_hook->answer;
}

// A provider object over an in-memory file, recording its calls.
struct FakeProvider {
    // Must stay the first member: the library hands back a pointer to it, and fp_of casts that
    // straight to the whole object.
    TavProvider vt;
    std::string data;
    int32_t pos = 0;
    std::vector<std::string> calls;
    int32_t control_answer = 0;
    // Can be checked after the stream is gone, because the fixture owns the object and pfnClose
    // only marks it.
    bool closed = false;
};
FakeProvider *g_provider = nullptr;
std::string g_provider_name;
uint32_t g_provider_flags = 0;
// Non-zero makes provider_open decline. It outlives a test, so SetUp resets it.
int32_t g_provider_open_result = 0;
// Read only where calloc can be replaced, hence maybe_unused for the other build.
[[maybe_unused]] bool g_fail_record_after_provider_open = false;

FakeProvider *fp_of(TavProvider *p) { return reinterpret_cast<FakeProvider *>(p); }

// Name and flags are stored before the decision to decline, so a test can tell a provider that
// refused from one that was not asked. On success it fills in the table of the fixture's single
// object and hands out that object; two streams open at once would share one position and one log.
int32_t provider_open(TavProvider **object, char *name, uint32_t flags) {
    g_provider_name = name ? name : "(null)";
    g_provider_flags = flags;
    if (g_provider_open_result != 0)
        return g_provider_open_result;
    FakeProvider *p = g_provider;
    p->vt.pfnClose = [](TavProvider *s) {
        fp_of(s)->calls.push_back("close");
        fp_of(s)->closed = true;
    };
    // Reads come up short near the end and give -9 once nothing is left. With the 8 bytes of
    // "provided" and the position at 8, k is 0, so the read fails without touching buf.
    p->vt.pfnRead = [](TavProvider *s, void *buf, int32_t n, int32_t *got) -> int32_t {
        FakeProvider *f = fp_of(s);
        f->calls.push_back("read " + std::to_string(n));
        int32_t k = std::min<int32_t>(n, static_cast<int32_t>(f->data.size()) - f->pos);
        if (k <= 0) {
            *got = 12345; // must not be passed on: status -9 means nothing was read
            return -9;
        }
        std::memcpy(buf, f->data.data() + f->pos, static_cast<size_t>(k));
        f->pos += k;
        *got = k;
        return 0;
    };
    p->vt.pfnWrite = [](TavProvider *s, const void *buf, int32_t n, int32_t *put) -> int32_t {
        FakeProvider *f = fp_of(s);
        f->calls.push_back("write " + std::string(static_cast<const char *>(buf), static_cast<size_t>(n)));
        // Overwrites in place and grows the text only past its end: "XY" at position 5 of
        // "provided" gives "proviXYd". The position must not lie beyond the end, or replace
        // throws.
        f->data.replace(static_cast<size_t>(f->pos), static_cast<size_t>(n), static_cast<const char *>(buf),
                        static_cast<size_t>(n));
        f->pos += n;
        *put = n;
        return 0;
    };
    // The origin comes first here, the reverse of tavSeek's order. The result is not clamped, so a
    // test must keep the position inside the data.
    p->vt.pfnSeek = [](TavProvider *s, int32_t origin, int32_t off) -> int32_t {
        FakeProvider *f = fp_of(s);
        f->calls.push_back("seek " + std::to_string(origin) + " " + std::to_string(off));
        f->pos = (origin == 0 ? 0 : origin == 1 ? f->pos : static_cast<int32_t>(f->data.size())) + off;
        return 0;
    };
    p->vt.pfnTell = [](TavProvider *s, int32_t *pos) -> int32_t {
        fp_of(s)->calls.push_back("tell");
        *pos = fp_of(s)->pos;
        return 0;
    };
    p->vt.pfnControl = [](TavProvider *s, int32_t code, char *name) -> int32_t {
        fp_of(s)->calls.push_back("control " + std::to_string(code) + " " + (name ? name : "(null)"));
        return fp_of(s)->control_answer;
    };
    *object = &p->vt;
#if KA_TEST_FAIL_CALLOC
    // Armed as the last step of a successful open, so that no earlier allocation can use up the
    // failure.
    if (g_fail_record_after_provider_open)
        g_fail_next_calloc = true; // the stream record is the next block made
#endif
    return 0;
}

// The option's value is the function pointer itself, passed by address with its size of 8 bytes. A
// failed ASSERT here leaves only this helper, and the calling test carries on.
void install_provider() {
    TavProviderOpenProc fn = provider_open;
    ASSERT_EQ(UTSetGlobalOption(TAV_PROVIDER_OPTION, &fn, 8), 0);
}
void remove_provider() { UTSetGlobalOption(TAV_PROVIDER_OPTION, nullptr, 0); }

class OpenTest : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        // The option belongs to the process rather than to a stream, so each test begins with no
        // provider, whatever ran before it.
        remove_provider();
        g_hook = &hook_;
        g_provider = &provider_;
        g_provider_open_result = 0;
    }
    void TearDown() override {
        // Has to happen while provider_ still exists, since the installed function hands out a
        // pointer to it.
        remove_provider();
        ScratchDir::TearDown();
    }
    HookLog hook_;
    FakeProvider provider_;
};

// The last non-zero byte marks the end and is not data itself. In A B C FF 0 0 it sits at index 3,
// leaving the 3 bytes "ABC"; in a bare A B C the C is given up and "AB" remains. Zeros before the
// mark are kept. A block of zeros has no mark, so its size comes back as 0xFFFFFFFF, which is -1
// in 32 bits.
TEST_F(OpenTest, MemoryBlockDataEndBeforeLastNonZeroByte) {
    struct Case {
        Bytes block;
        std::string data;
        uint32_t mem_size;
    } cases[] = {
        {{'A', 'B', 'C', 0xFF, 0, 0}, "ABC", 3},
        {{0, 0, 0, 0}, "", 0xFFFFFFFFu},
        {{'A', 'B', 'C'}, "AB", 2},
        {{'A', 0, 'B', 0xFF}, std::string("A\0B", 3), 3},
    };
    for (const Case &c : cases) {
        MemBlock m(c.block);
        HTAV h = m.open(TAV_READ);
        ASSERT_NE(h, nullptr);
        // Opening for reading stores the length it found in the caller's descriptor, so a second
        // open with the same descriptor would start from the changed value.
        EXPECT_EQ(m.src.dwMemSize, c.mem_size);
        TavIO &t = rec(h);
        EXPECT_EQ(t.lFilePos, -1);
        EXPECT_EQ(t.lSize, t.nLast);
        EXPECT_EQ(t.nLineFormat, 2);
        // The stream works directly on the caller's block and has no buffer of its own.
        EXPECT_EQ(t.hBuf, m.h);
        Bytes got = read_all(h);
        EXPECT_EQ(std::string(got.begin(), got.end()), c.data);
        EXPECT_EQ(tavClose(h), 0);
    }
}

TEST_F(OpenTest, MemoryCreateStartsEmptyAndZeroSizeFails) {
    MemBlock m(Bytes{'x', 'y'}, 16);
    HTAV h = m.open(TAV_CREATE | TAV_WRITE);
    ASSERT_NE(h, nullptr);
    // nLast and nBufMax are indexes, not lengths: -1 means empty, and 15 is the last usable byte
    // of a 16-byte block. The x and y already in the block do not count as data.
    EXPECT_EQ(rec(h).nLast, -1);
    EXPECT_EQ(rec(h).nBufMax, 15);
    EXPECT_EQ(rec(h).lSize, -1);
    EXPECT_EQ(m.src.dwMemSize, 16u); // a creating open leaves the size alone
    tavClose(h);

    m.src.dwMemSize = 0;
    EXPECT_EQ(tavOpen(nullptr, &m.src, 0), nullptr);
    char empty[] = "";
    m.src.dwMemSize = 2;
    HTAV e = tavOpen(empty, &m.src, 0);
    EXPECT_NE(e, nullptr) << "an empty name also means the memory block";
    tavClose(e);
}

TEST_F(OpenTest, NamedFileModes) {
    const std::string p = path("f.bin");
    write_file(p, bytes_of("hello"));

    HTAV r = open_file(p, TAV_READ);
    ASSERT_NE(r, nullptr);
    TavIO &t = rec(r);
    EXPECT_EQ(t.lSize, 5);
    EXPECT_EQ(t.nBufMax, 12287);
    // Opening a file loads nothing: the size is known, but the window stays empty until the first
    // transfer.
    EXPECT_EQ(t.nLast, -1);
    EXPECT_EQ(t.bNamed, 1u);
    EXPECT_EQ(t.nLineFormat, 2);
    EXPECT_EQ(t.bNoClose, 0u);
    EXPECT_EQ(GlobalSize(t.hBuf), 12288u);
    char b = 'Z';
    // A write to a stream opened for reading looks successful because it only reaches the window.
    // The failure shows in tavClose, so a caller that ignores the close result would miss it.
    EXPECT_EQ(tavWrite(r, &b, 1), 1); // buffered; the flush at close fails
    EXPECT_EQ(tavClose(r), -1);
    EXPECT_EQ(read_file(p), bytes_of("hello"));

    // Had write won, the file would have been cut to nothing; the size of 5 and the result "Jello"
    // show that the old contents survive.
    HTAV u = open_file(p, TAV_UPDATE | TAV_WRITE); // update wins over write
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(rec(u).lSize, 5);
    EXPECT_EQ(tavWrite(u, "J", 1), 1);
    EXPECT_EQ(tavClose(u), 0);
    EXPECT_EQ(read_file(p), bytes_of("Jello"));

    // A low byte that names no mode opens for reading: the file survives.
    HTAV odd = open_file(p, 0x4);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(read_all(odd), bytes_of("Jello"));
    tavClose(odd);
    EXPECT_EQ(read_file(p), bytes_of("Jello"));

    HTAV w = open_file(p, TAV_WRITE);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(rec(w).lSize, 0);
    tavClose(w);
    EXPECT_EQ(file_size(p), 0);

    // Neither reading nor updating creates a file; that takes the create bit or write mode.
    EXPECT_EQ(open_file(path("missing"), TAV_READ), nullptr);
    EXPECT_EQ(open_file(path("missing"), TAV_UPDATE), nullptr);
    HTAV c = open_file(path("new"), TAV_CREATE | TAV_UPDATE); // create forces w+
    ASSERT_NE(c, nullptr);
    tavClose(c);
    EXPECT_EQ(file_size(path("new")), 0);

    EXPECT_EQ(tavOpen(nullptr, nullptr, 0), nullptr);
    char empty[] = "";
    EXPECT_EQ(tavOpen(empty, nullptr, 0), nullptr);
}

// The results are codes in the shape of a handle and must not be used as streams: a delete gives
// 1, or null when it fails, and an exists query gives -1 for a missing file. For a file that is
// there the test asks only for something other than -1 and null.
TEST_F(OpenTest, DeleteAndExistsWithoutProvider) {
    const std::string p = path("gone");
    write_file(p, bytes_of("x"));
    std::string name = p;
    EXPECT_NE(tavOpen(name.data(), nullptr, TAV_EXISTS), reinterpret_cast<HTAV>(-1));
    EXPECT_NE(tavOpen(name.data(), nullptr, TAV_EXISTS), nullptr);
    EXPECT_EQ(tavOpen(name.data(), nullptr, TAV_DELETE), reinterpret_cast<HTAV>(1));
    EXPECT_EQ(file_size(p), -1);
    EXPECT_EQ(tavOpen(name.data(), nullptr, TAV_DELETE), nullptr);
    EXPECT_EQ(tavOpen(name.data(), nullptr, TAV_EXISTS), reinterpret_cast<HTAV>(-1));

    // With a descriptor but no hook, the same answers.
    TavSource src{};
    write_file(p, bytes_of("x"));
    EXPECT_EQ(tavOpen(name.data(), &src, TAV_DELETE), reinterpret_cast<HTAV>(1));
    EXPECT_EQ(tavOpen(name.data(), &src, TAV_EXISTS), reinterpret_cast<HTAV>(-1));
}

// With a provider installed, a plain delete still reports 1 but leaves the file on disk, so the
// answer alone does not prove that it is gone.
TEST_F(OpenTest, ProviderHoldsBackDeletionOnly) {
    install_provider();
    const std::string p = path("kept");
    write_file(p, bytes_of("abc"));
    std::string name = p;
    EXPECT_EQ(tavOpen(name.data(), nullptr, TAV_DELETE), reinterpret_cast<HTAV>(1));
    EXPECT_EQ(file_size(p), 3);
    EXPECT_TRUE(provider_.calls.empty()) << "the provider is not opened for a deletion";
    EXPECT_NE(tavOpen(name.data(), nullptr, TAV_EXISTS), reinterpret_cast<HTAV>(-1));
    // Other flags with the delete bit are ordinary opens, never the value 1.
    HTAV h = tavOpen(name.data(), nullptr, TAV_DELETE | TAV_WRITE);
    // The value 1 has to be ruled out before rec(h), which would otherwise follow it as a pointer.
    ASSERT_NE(h, reinterpret_cast<HTAV>(1));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(rec(h).bNamed, 1u);
    tavClose(h);
}

TEST_F(OpenTest, HookOperationsAndArguments) {
    const std::string p = path("via-hook");
    std::string name = p;
    TavSource src{};
    int cookie_source = 0;
    src.lpSource = &cookie_source;
    src.lpfnHook = recording_hook;

    // For these two ops the hook's answer comes back unchanged as the handle, whatever its value.
    hook_.answer = 77;
    EXPECT_EQ(tavOpen(name.data(), &src, TAV_EXISTS), reinterpret_cast<HTAV>(77));
    EXPECT_EQ(tavOpen(name.data(), &src, TAV_DELETE), reinterpret_cast<HTAV>(77));

    HTAV h = tavOpen(name.data(), &src, TAV_UPDATE);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(rec(h).nLineFormat, 0);
    EXPECT_EQ(rec(h).dwFlags, TAV_UPDATE);
    char buf[4];
    EXPECT_EQ(tavRead(h, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "hhhh");
    // The hook's own result is what the caller sees: 3 for the write here, and 99 for the seek
    // below although the offset was -5.
    hook_.answer = 3;
    EXPECT_EQ(tavWrite(h, "xyz", 3), 3);
    hook_.answer = 99;
    EXPECT_EQ(tavSeek(h, -5, 2), 99);
    hook_.answer = -1;
    EXPECT_EQ(tavClose(h), 0) << "the hook's close answer is not used";

    void *cookie = reinterpret_cast<void *>(hook_.open_answer);
    // The order matters as much as the contents: the two queries, then open, read, write, seek and
    // close. The offset travels behind the pointer argument and the origin in count, so tavSeek(h,
    // -5, 2) is logged as "-5" with 2.
    const std::vector<HookCall> want = {
        {nullptr, 6, p, 0}, {nullptr, 7, p, 0},    {&cookie_source, 1, p, TAV_UPDATE},
        {cookie, 2, "", 4}, {cookie, 3, "xyz", 3}, {cookie, 4, "-5", 2},
        {cookie, 5, "", 0},
    };
    ASSERT_EQ(hook_.calls.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(hook_.calls[i].cookie, want[i].cookie);
        EXPECT_EQ(hook_.calls[i].op, want[i].op);
        EXPECT_EQ(hook_.calls[i].arg, want[i].arg);
        EXPECT_EQ(hook_.calls[i].count, want[i].count);
    }
}

TEST_F(OpenTest, DirectHookSkipsOpenAndDeclinedHookFallsBack) {
    TavSource src{};
    src.lpfnHook = recording_hook;
    src.lpHookData = reinterpret_cast<void *>(0x99);
    HTAV h = tavOpen(nullptr, &src, TAV_DIRECT);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(rec(h).bNoClose, 1u);
    EXPECT_EQ(rec(h).lpHookData, reinterpret_cast<void *>(0x99));
    EXPECT_TRUE(hook_.calls.empty()) << "op 1 is not called with flags 0xFFFFFFFF";
    // The window functions have no route to the hook: a hook stream has no
    // stdio stream to refill from, and nothing held back to write.
    EXPECT_EQ(FillTavIOBuf(h), -1);
    EXPECT_EQ(rec(h).nError, -1);
    EXPECT_EQ(FlushTavIO(h), 0);
    // bNoClose does not silence the hook: op 5 is still sent, with lpHookData as its cookie.
    tavClose(h);
    ASSERT_EQ(hook_.calls.size(), 1u);
    EXPECT_EQ(hook_.calls[0].op, 5);
    EXPECT_EQ(hook_.calls[0].cookie, reinterpret_cast<void *>(0x99));

    // A hook that declines: the stream is the named file it was set up on.
    const std::string p = path("declined");
    write_file(p, bytes_of("file data"));
    std::string name = p;
    hook_.open_answer = 0;
    // The close of the direct stream is already in the log and would spoil the count below.
    hook_.calls.clear();
    h = tavOpen(name.data(), &src, TAV_READ);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(rec(h).lSize, 9);
    EXPECT_EQ(read_all(h), bytes_of("file data"));
    tavClose(h);
    EXPECT_EQ(hook_.calls.size(), 1u) << "only the declined open reaches the hook";

    // Declined with no name and no memory source: nothing to open.
    EXPECT_EQ(tavOpen(nullptr, &src, TAV_READ), nullptr);
}

// The flags reach the provider but are not kept in the record, where dwFlags is 0. The name goes
// through pfnControl with code 6 before any transfer, and a non-zero answer blanks the caller's
// string, so later checks build the path anew.
TEST_F(OpenTest, ProviderRouteAndCalls) {
    install_provider();
    provider_.data = "provided";
    provider_.control_answer = 1;
    std::string name = path("prov");
    HTAV h = tavOpen(name.data(), nullptr, TAV_CREATE | TAV_WRITE);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(g_provider_flags, TAV_CREATE | TAV_WRITE);
    EXPECT_EQ(g_provider_name, path("prov"));
    EXPECT_EQ(name[0], '\0') << "a non-zero control answer clears the caller's name";
    TavIO &t = rec(h);
    EXPECT_EQ(t.lpHookData, &provider_.vt);
    EXPECT_EQ(t.dwFlags, 0u);
    EXPECT_EQ(t.nLineFormat, 0);
    EXPECT_EQ(t.fp, nullptr);

    char buf[16];
    EXPECT_EQ(tavRead(h, buf, 3), 3);
    // The new position is not computed by the library: it passes the seek on and then asks with
    // tell, which gives 3 + 2 = 5.
    EXPECT_EQ(tavSeek(h, 2, 1), 5);
    EXPECT_EQ(tavWrite(h, "XY", 2), 2);
    // After writing, the library seeks to the end and asks for the position to learn the size. The
    // write itself stopped at 7, but the stream now stands at 8, so the next read finds nothing.
    EXPECT_EQ(rec(h).lSize, 8) << "after a write the provider is at its end";
    EXPECT_EQ(tavRead(h, buf, 4), 0) << "status -9 reads as 0";
    EXPECT_EQ(tavClose(h), 0);
    EXPECT_TRUE(provider_.closed);
    EXPECT_EQ(provider_.data, "provi"
                              "XY"
                              "d");
    const std::vector<std::string> want = {
        "control 6 " + path("prov"), "read 3", "seek 1 2", "tell", "write XY", "seek 2 0", "tell", "read 4", "close"};
    EXPECT_EQ(provider_.calls, want);
}

TEST_F(OpenTest, ProviderOpenWithoutMemoryForTheRecordFails) {
#if !KA_TEST_FAIL_CALLOC
    GTEST_SKIP() << "allocation failure cannot be arranged under AddressSanitizer";
#else
    // The provider has opened the name; the record cannot be made. The open
    // fails, the object is released, and no other route opens the name.
    install_provider();
    g_fail_record_after_provider_open = true;
    const std::string p = path("claimed");
    HTAV h = open_file(p, TAV_CREATE | TAV_WRITE);
    // Disarmed straight after the call, so that later opens through the provider are unaffected.
    g_fail_record_after_provider_open = false;
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(provider_.closed);
    EXPECT_EQ(file_size(p), -1) << "the file route must not create the file";
    if (h)
        tavClose(h);
#endif
}

TEST_F(OpenTest, ProviderDecliningFallsBackToTheFile) {
    install_provider();
    // Any non-zero result counts as a refusal; the 5 has no special meaning to provider_open.
    g_provider_open_result = 5;
    const std::string p = path("plain");
    HTAV h = open_file(p, TAV_CREATE | TAV_WRITE);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(rec(h).bNamed, 1u);
    EXPECT_EQ(tavWrite(h, "ok", 2), 2);
    tavClose(h);
    EXPECT_EQ(read_file(p), bytes_of("ok"));
    // Without the create bit the provider is not asked at all.
    g_provider_name.clear();
    h = open_file(p, TAV_READ);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(g_provider_name.empty());
    tavClose(h);
}

TEST_F(OpenTest, CallerStdioStreamStartsAtZeroAndStaysOpen) {
    const std::string p = path("stdio");
    write_file(p, bytes_of("0123456789"));
    FILE *fp = std::fopen(p.c_str(), "r+");
    ASSERT_NE(fp, nullptr);
    // The stream is left at 4 on purpose: the first tavRead must still return the byte at offset
    // 0, so the caller's position is ignored for reading yet kept by the open.
    std::fseek(fp, 4, SEEK_SET);
    TavSource src{};
    src.fp = fp;
    HTAV h = tavOpen(nullptr, &src, TAV_DIRECT);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(rec(h).bNoClose, 1u);
    EXPECT_EQ(rec(h).bNamed, 0u);
    EXPECT_EQ(rec(h).lSize, 10);
    EXPECT_EQ(std::ftell(fp), 4) << "measuring the length restores the stdio position";
    char c;
    EXPECT_EQ(tavRead(h, &c, 1), 1);
    EXPECT_EQ(c, '0');
    EXPECT_EQ(tavClose(h), 0);
    EXPECT_EQ(std::fclose(fp), 0) << "the caller's stream is still open";

    // Both -1 and null are refused as a stdio stream, and with no other source the open has
    // nothing to fall back on.
    src.fp = reinterpret_cast<FILE *>(-1);
    EXPECT_EQ(tavOpen(nullptr, &src, TAV_DIRECT), nullptr);
    src.fp = nullptr;
    EXPECT_EQ(tavOpen(nullptr, &src, TAV_DIRECT), nullptr);
    EXPECT_EQ(tavOpen(nullptr, nullptr, TAV_DIRECT), nullptr);
}

// Runs fn with the process's standard input replaced by fd.
template <class Fn> void with_stdin(int fd, Fn fn) {
    // Only the descriptor beneath stdin is exchanged; the FILE object stays the same. A failed
    // ASSERT inside fn returns from fn alone, so the real input is still put back afterwards.
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(fd, 0), 0);
    // An end-of-file or error mark left from earlier use would otherwise stick to the new input.
    clearerr(stdin);
    fn();
    dup2(saved, 0);
    close(saved);
}

TEST_F(OpenTest, StdinByNameReadsFromOffsetZeroAndFailsOnAPipe) {
    const std::string p = path("in");
    write_file(p, bytes_of("standard input"));
    const int fd = ::open(p.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Starting 9 bytes in, just after "standard ", makes the test tell a read from offset zero
    // apart from one at the current position.
    ASSERT_EQ(lseek(fd, 9, SEEK_SET), 9);
    with_stdin(fd, [] {
        char name[] = "stdin";
        HTAV h = tavOpen(name, nullptr, TAV_READ);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(rec(h).fp, stdin);
        EXPECT_EQ(rec(h).bNamed, 1u);
        EXPECT_EQ(read_all(h), bytes_of("standard input"));
        // Closing would close the process's standard input, as for any named
        // file; the test keeps its own stdin alive by closing the record only.
        GlobalFree(rec(h).hBuf);
        GlobalFree(h);
    });
    ::close(fd);

    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    ASSERT_EQ(write(pipefd[1], "piped", 5), 5);
    ::close(pipefd[1]);
    with_stdin(pipefd[0], [] {
        char name[] = "stdin";
        HTAV h = tavOpen(name, nullptr, TAV_READ);
        ASSERT_NE(h, nullptr);
        char buf[8];
        // Five bytes are waiting, yet the read fails: the stream is positioned before it is read,
        // and a pipe cannot seek.
        EXPECT_EQ(tavRead(h, buf, 5), -1);
        EXPECT_EQ(rec(h).nError, -1);
        GlobalFree(rec(h).hBuf);
        GlobalFree(h);
    });
    ::close(pipefd[0]);
}

TEST_F(OpenTest, CheckBufAndFormats) {
    MemBlock m(pattern(10));
    // Forces the last byte to be non-zero, so the data is exactly the 9 bytes before it whatever
    // pattern() puts there.
    m.bytes()[9] = 0xFF;
    HTAV h = m.open(TAV_READ);
    ASSERT_NE(h, nullptr);
    const int32_t size = rec(h).lSize;
    EXPECT_EQ(size, 8) << "one less than the data length";
    EXPECT_EQ(tavCheckBuf(h, size), size);
    EXPECT_EQ(tavCheckBuf(h, size + 1), 0);
    EXPECT_EQ(tavCheckBuf(nullptr, 1), 0);

    // Starting from a value that is not a valid setting shows that both outputs are really
    // written.
    int16_t order = -3, fl = -3;
    EXPECT_EQ(tavGetDataFormat(h, &order, &fl), 0);
    EXPECT_EQ(order, 0);
    EXPECT_EQ(fl, 0);
    EXPECT_EQ(tavSetDataFormat(h, 1, 1), 0);
    EXPECT_EQ(tavSetLineFormat(h, 1), 0);
    EXPECT_EQ(tavGetDataFormat(h, &order, &fl), 0);
    EXPECT_EQ(order, 1);
    EXPECT_EQ(fl, 1);
    EXPECT_EQ(rec(h).nLineFormat, 1);
    // A null handle gives 0, the same as success, so the result cannot be used to detect one.
    EXPECT_EQ(tavSetDataFormat(nullptr, 1, 1), 0);
    EXPECT_EQ(tavGetDataFormat(nullptr, &order, &fl), 0);
    EXPECT_EQ(tavSetLineFormat(nullptr, 1), 0);
    tavClose(h);
}

// Unlike fseek, which returns 0 on success, this returns the position reached: 10 back from 100
// gives 90. A target before the start gives -1.
TEST_F(OpenTest, UnxSeekReportsPositionOrFailure) {
    const std::string p = path("seek");
    write_file(p, pattern(100));
    FILE *fp = std::fopen(p.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(unxSeek(fp, 0, SEEK_END), 100);
    EXPECT_EQ(unxSeek(fp, -10, SEEK_CUR), 90);
    EXPECT_EQ(unxSeek(fp, 5, SEEK_SET), 5);
    EXPECT_EQ(unxSeek(fp, -1, SEEK_SET), -1);
    std::fclose(fp);
}

} // namespace
