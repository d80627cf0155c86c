// The reader when memory runs out. Every memory request made while opening
// a storage, looking entries up, reading streams, walking a directory and
// closing is made to fail in turn (the switch of compat/alloc_fault.h, the
// standard containers included), once and from there on; and a forked child
// opens and reads a 50,000-entry file under caps on its address space.
// Every call fails with its failure value, having freed what it made, or
// succeeds with exactly the results it gives with memory to spare, and the
// next call works. Reads, whose caches give way to walks, never fail.
#include "cfb_fixture.h"

#include "storage/tool_interface.h"
#include "support/alloc_sweep.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <unistd.h>

using namespace cfbtest;
using ka_test::FailingAllocation;

namespace {

constexpr uint32_t kListed = 80; // small streams S0 .. S79 beside the others

// Root: Large (regular), Tiny (small), Store/ (Inner small, Deep/ (Big
// regular, Mini small)), S0 .. S79 (small). Each storage's children form one
// list of right siblings.
std::vector<Entry> tree() {
    std::vector<Entry> e = {
        {"Root Entry", 5, kNone, kNone, 1, {}},         {"Large", 2, kNone, 2, kNone, pattern(10000, 1)},
        {"Tiny", 2, kNone, 3, kNone, pattern(100, 2)},  {"Store", 1, kNone, 8, 4, {}},
        {"Inner", 2, kNone, 5, kNone, pattern(700, 3)}, {"Deep", 1, kNone, kNone, 6, {}},
        {"Big", 2, kNone, 7, kNone, pattern(20000, 4)}, {"Mini", 2, kNone, kNone, kNone, pattern(300, 5)},
    };
    for (uint32_t i = 0; i < kListed; ++i) {
        const uint32_t next = i + 1 < kListed ? uint32_t(e.size() + 1) : kNone;
        e.push_back({"S" + std::to_string(i), 2, kNone, next, kNone, pattern(30 + i, 10 + i)});
    }
    return e;
}

Bytes data_of(const std::string &name) {
    for (const Entry &e : tree())
        if (e.name == name)
            return e.data;
    return {};
}

// The file, open as a file and as a memory stream, with the summary of a
// walk through everything as it is with memory to spare.
struct Opened {
    Cfb f = build(tree());
    Container file, memory;
    std::string reference;
    Opened() {
        open_file(file, f.file);
        open_memory(memory, f.file);
        HTAV root = tavOpenStorage(file.h, "Root Entry");
        reference = root ? walk_root(root) : "no root";
        tavCloseStorage(root);
    }
};

// Reads a stream to its end into `buf` (made large enough beforehand, so
// that the reading itself asks for no memory) in calls of `chunk` bytes, or
// by file runs first when chunk is 0. The count, or -1 when a call failed.
int64_t read_into(HTAV stream, Bytes &buf, int32_t chunk) {
    uint32_t total = 0;
    ka::storage::FileRun run;
    while (chunk == 0 && ka::storage::next_file_run(stream, uint32_t(buf.size() - total), run)) {
        if (::pread(run.fd, buf.data() + total, run.length, run.offset) != ssize_t(run.length))
            return -1;
        tavSeek(stream, int32_t(run.length), 1);
        total += run.length;
    }
    const int32_t calls = chunk == 0 ? 1000 : chunk;
    for (;;) {
        const int32_t room = int32_t(std::min<size_t>(size_t(calls), buf.size() - total));
        const int32_t got = tavRead(stream, buf.data() + total, room);
        if (got < 0)
            return -1;
        if (got == 0)
            return total;
        total += uint32_t(got);
    }
}

} // namespace

TEST(StorageMemory, OpeningARootFailsCleanlyOrOpensWhole) {
    Opened o;
    ASSERT_NE(o.reference, "no root");
    for (Container *c : {&o.file, &o.memory}) {
        for (bool persistent : {false, true}) {
            const uint64_t runs = ka_test::sweep_allocations([&](uint64_t n) {
                HTAV root;
                bool struck;
                {
                    FailingAllocation fail(n, persistent);
                    root = tavOpenStorage(c->h, "Root Entry");
                    struck = FailingAllocation::struck();
                }
                if (!root) {
                    EXPECT_TRUE(struck) << n;
                    root = tavOpenStorage(c->h, "Root Entry"); // the next call works
                }
                EXPECT_NE(root, nullptr) << n;
                if (root) {
                    EXPECT_EQ(walk_root(root), o.reference) << n << (persistent ? " and on" : "");
                    EXPECT_EQ(tavCloseStorage(root), 0);
                }
                return struck;
            });
            EXPECT_GT(runs, 5u);
        }
    }
}

TEST(StorageMemory, LookupsFailCleanlyAndLeaveTheStorageWhole) {
    // Storages inside storages and streams at every level, looked up in a
    // root whose directory is read for the first time.
    Opened o;
    for (bool persistent : {false, true}) {
        const uint64_t runs = ka_test::sweep_allocations([&](uint64_t n) {
            HTAV root = tavOpenStorage(o.file.h, "Root Entry");
            EXPECT_NE(root, nullptr);
            if (!root)
                return false;
            HTAV store, deep, big, listed;
            bool struck;
            {
                FailingAllocation fail(n, persistent);
                store = tavOpenStorage(root, "Store");
                deep = store ? tavOpenStorage(store, "Deep") : nullptr;
                big = deep ? tavOpenStream(deep, "Big") : nullptr;
                listed = tavOpenStream(root, "S57");
                struck = FailingAllocation::struck();
            }
            EXPECT_TRUE(struck || (store && deep && big && listed)) << n;
            // What failed opens now.
            if (!store)
                store = tavOpenStorage(root, "Store");
            if (store && !deep)
                deep = tavOpenStorage(store, "Deep");
            if (deep && !big)
                big = tavOpenStream(deep, "Big");
            if (!listed)
                listed = tavOpenStream(root, "S57");
            EXPECT_TRUE(store && deep && big && listed) << n;
            if (big) {
                EXPECT_EQ(read_all(big), data_of("Big")) << n;
                tavCloseStream(big);
            }
            if (listed) {
                EXPECT_EQ(read_all(listed), data_of("S57")) << n;
                tavCloseStream(listed);
            }
            EXPECT_EQ(walk_root(root), o.reference) << n;
            tavCloseStorage(deep);
            tavCloseStorage(store);
            tavCloseStorage(root);
            return struck;
        });
        EXPECT_GT(runs, 5u);
    }
}

TEST(StorageMemory, ReadsNeverFailForWantOfMemory) {
    // Regular and small streams, the root's own mini stream, and file runs,
    // each read for the first time: every cache is made during the read.
    Opened o;
    struct Case {
        const char *path; // "Store/Deep/Big"; "" reads the root itself
        int32_t chunk;    // 0: file runs first
        Bytes want;
    };
    HTAV probe = tavOpenStorage(o.file.h, "Root Entry");
    ASSERT_NE(probe, nullptr);
    const Bytes miniStream = read_all(probe, 4096);
    tavCloseStorage(probe);
    const std::vector<Case> cases = {
        {"Store/Deep/Big", 1000, data_of("Big")},
        {"Store/Deep/Big", 65536, data_of("Big")},
        {"Large", 0, data_of("Large")},
        {"Store/Inner", 100, data_of("Inner")},
        {"S79", 7, data_of("S79")},
        {"", 50, miniStream},
    };
    for (const Case &k : cases) {
        for (bool persistent : {false, true}) {
            const uint64_t runs = ka_test::sweep_allocations([&](uint64_t n) {
                HTAV root = tavOpenStorage(o.file.h, "Root Entry");
                std::vector<HTAV> storages{root};
                std::string path = k.path;
                for (size_t slash; (slash = path.find('/')) != std::string::npos; path.erase(0, slash + 1))
                    storages.push_back(tavOpenStorage(storages.back(), path.substr(0, slash).c_str()));
                HTAV stream = path.empty() ? nullptr : tavOpenStream(storages.back(), path.c_str());
                HTAV target = path.empty() ? root : stream;
                EXPECT_NE(target, nullptr) << k.path;
                Bytes buf(k.want.size() + 1, 0);
                int64_t got = -1;
                bool struck = false;
                if (target) {
                    FailingAllocation fail(n, persistent);
                    got = read_into(target, buf, k.chunk);
                    struck = FailingAllocation::struck();
                }
                EXPECT_EQ(got, int64_t(k.want.size())) << k.path << " " << n;
                EXPECT_TRUE(std::equal(k.want.begin(), k.want.end(), buf.begin())) << k.path << " " << n;
                if (stream)
                    tavCloseStream(stream);
                for (auto it = storages.rbegin(); it != storages.rend(); ++it)
                    tavCloseStorage(*it);
                return struck;
            });
            EXPECT_GT(runs, 0u) << k.path << ": the read made no request that could fail";
        }
    }
}

TEST(StorageMemory, DirectoryWalksFailCleanlyAndLeaveTheStorageWhole) {
    Opened o;
    // The entries a walk visits, kept without asking for memory.
    struct Seen {
        std::array<uint32_t, 200> sids{};
        size_t count = 0;
    };
    Seen want;
    std::function<void(uint32_t, const ka::storage::DirEntry &)> into;
    Seen *target = &want;
    into = [&](uint32_t sid, const ka::storage::DirEntry &) {
        if (target->count < target->sids.size())
            target->sids[target->count++] = sid;
    };
    HTAV first = tavOpenStorage(o.file.h, "Root Entry");
    ASSERT_TRUE(ka::storage::walk_storage(first, into));
    tavCloseStorage(first);
    ASSERT_EQ(want.count, kListed + 3);
    for (bool persistent : {false, true}) {
        const uint64_t runs = ka_test::sweep_allocations([&](uint64_t n) {
            HTAV root = tavOpenStorage(o.file.h, "Root Entry");
            Seen got;
            target = &got;
            bool walked, struck;
            {
                FailingAllocation fail(n, persistent);
                walked = ka::storage::walk_storage(root, into);
                struck = FailingAllocation::struck();
            }
            if (walked) {
                EXPECT_EQ(got.count, want.count) << n;
                EXPECT_EQ(got.sids, want.sids) << n;
            }
            EXPECT_TRUE(walked || struck) << n;
            Seen again;
            target = &again;
            EXPECT_TRUE(ka::storage::walk_storage(root, into)) << n;
            EXPECT_EQ(again.sids, want.sids) << n;
            EXPECT_EQ(walk_root(root), o.reference) << n;
            tavCloseStorage(root);
            return struck;
        });
        EXPECT_GT(runs, 0u);
    }
}

TEST(StorageMemory, ClosingAsksForNoMemory) {
    Opened o;
    HTAV root = tavOpenStorage(o.file.h, "Root Entry");
    HTAV store = tavOpenStorage(root, "Store");
    HTAV inner = tavOpenStream(store, "Inner");
    HTAV large = tavOpenStream(root, "Large");
    ASSERT_TRUE(root && store && inner && large);
    uint8_t buf[100];
    EXPECT_EQ(tavRead(inner, buf, 100), 100); // a kept chain position goes with the record
    EXPECT_EQ(tavRead(large, buf, 100), 100);
    FailingAllocation fail(1, true);
    EXPECT_EQ(tavCloseStream(inner), 0);
    EXPECT_EQ(tavCloseStream(large), 0);
    EXPECT_EQ(tavCloseStorage(store), 0);
    EXPECT_EQ(tavCloseStorage(root), 0);
    EXPECT_EQ(ka::compat::failed_allocations(), 0u);
}

TEST(StorageMemory, FiftyThousandEntriesUnderAddressSpaceCaps) {
#ifdef KA_HEAP_IS_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator aborts where a capped heap would return null";
#else
    // 50,000 streams of 1 to 64 bytes; the child opens the root, looks up
    // streams from all over the directory and reads them. Under every cap,
    // from roomy to tight, it must end by returning, never by a signal.
    const uint32_t n = 50000;
    std::vector<Entry> e(n + 1);
    e[0] = {"Root Entry", 5, kNone, kNone, 1, {}};
    for (uint32_t i = 1; i <= n; ++i)
        e[i] = {"E" + std::to_string(i), 2, kNone, i < n ? i + 1 : kNone, kNone, pattern(1 + i % 64, i)};
    const Cfb f = build(e);
    const std::string path = temp_file(f.file);
    // Everything the child needs is made before the cap.
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    struct Probe {
        char name[16];
        Bytes want;
    };
    std::vector<Probe> probes;
    for (uint32_t i = 1; i <= n; i += 997) {
        Probe p{};
        std::snprintf(p.name, sizeof p.name, "E%u", i);
        p.want = e[i].data;
        probes.push_back(p);
    }
    std::array<uint8_t, 128> buf{};

    size_t failed = 0;
    for (uint32_t mib = 160; mib >= 8; mib -= 2) {
        const std::string r = run_limited(
            // An exception escaping the library ends the child with a signal.
            [&]() noexcept -> std::string {
                if (!ka_test::cap_address_space(rlim_t(mib) << 20))
                    return "cap";
                HTAV file = tavOpen(name.data(), nullptr, 0);
                if (!file)
                    return "no file";
                HTAV root = tavOpenStorage(file, "Root Entry");
                const char *outcome = "ok";
                if (!root)
                    outcome = "no root";
                for (size_t i = 0; root && i < probes.size(); ++i) {
                    HTAV s = tavOpenStream(root, probes[i].name);
                    if (!s) {
                        outcome = "no stream"; // out of memory: the others would fail alike
                        break;
                    }
                    const int32_t got = tavRead(s, buf.data(), int32_t(buf.size()));
                    if (got != int32_t(probes[i].want.size()) ||
                        std::memcmp(buf.data(), probes[i].want.data(), probes[i].want.size()) != 0)
                        return "wrong data";
                    tavCloseStream(s);
                }
                if (root)
                    tavCloseStorage(root);
                tavClose(file);
                return outcome;
            },
            10);
        EXPECT_TRUE(r == "ok" || r == "no root" || r == "no stream" || r == "no file") << mib << " MiB: " << r;
        failed += r != "ok";
        if (mib == 160) {
            EXPECT_EQ(r, "ok") << "with room to spare the file must read";
        }
    }
    EXPECT_GT(failed, 0u) << "the caps should be tight enough for some opens to fail";
    std::remove(path.c_str());
#endif
}
