// Running out of memory in the stream layer: every open route, tavCopy and
// the structure descriptors' union stack, each swept over every memory
// request it makes. A run whose request fails must return the failure value
// with nothing left open, made or leaked (the sanitizer build checks the
// leaks), and the next call must work.
#include "stream_fixture.h"
#include "support/alloc_sweep.h"

#include "quen.h"

#include <cstring>
#include <functional>

using ka_test::FailingAllocation;

namespace {

const ka_test::Bytes kText = ka_test::bytes_of("stream bytes");

// A hook over kText that counts its opens and closes.
struct CountingHook {
    int opens = 0, closes = 0;
    int32_t pos = 0;
    static intptr_t hook(void *cookie, int32_t op, void *arg, int32_t count) {
        auto *k = static_cast<CountingHook *>(cookie);
        switch (op) {
        case TAV_HOOK_OPEN:
            ++k->opens;
            k->pos = 0;
            return reinterpret_cast<intptr_t>(cookie);
        case TAV_HOOK_READ: {
            const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(kText.size()) - k->pos);
            std::memcpy(arg, kText.data() + k->pos, static_cast<size_t>(n));
            k->pos += n;
            return n;
        }
        case TAV_HOOK_CLOSE:
            ++k->closes;
            return 0;
        default:
            return 0;
        }
    }
};

// A provider whose one object reads kText; counts opens and closes.
struct CountingProvider {
    TavProvider vt{};
    int opens = 0, closes = 0;
    int32_t pos = 0;
};
CountingProvider g_provider;

int32_t provider_open(TavProvider **object, char *, uint32_t) {
    CountingProvider &p = g_provider;
    ++p.opens;
    p.pos = 0;
    p.vt.pfnClose = [](TavProvider *) { ++g_provider.closes; };
    p.vt.pfnRead = [](TavProvider *, void *buf, int32_t n, int32_t *got) -> int32_t {
        *got = std::min<int32_t>(n, static_cast<int32_t>(kText.size()) - g_provider.pos);
        std::memcpy(buf, kText.data() + g_provider.pos, static_cast<size_t>(*got));
        g_provider.pos += *got;
        return 0;
    };
    p.vt.pfnWrite = [](TavProvider *, const void *, int32_t, int32_t *put) -> int32_t { return *put = 0; };
    p.vt.pfnSeek = [](TavProvider *, int32_t, int32_t) -> int32_t { return 0; };
    p.vt.pfnTell = [](TavProvider *, int32_t *at) -> int32_t { return *at = g_provider.pos, 0; };
    p.vt.pfnControl = [](TavProvider *, int32_t, char *) -> int32_t { return 0; };
    *object = &p.vt;
    return 0;
}

class OutOfMemory : public ka_test::ScratchDir {
protected:
    void TearDown() override {
        UTSetGlobalOption(TAV_PROVIDER_OPTION, nullptr, 0);
        ka_test::ScratchDir::TearDown();
    }
};

TEST_F(OutOfMemory, EveryOpenRouteFailsCleanly) {
    // Names are made before the switch is armed: the routes' opens must not
    // ask for memory of the test's own.
    std::string existing = path("in.bin"), created = path("new.bin");
    write_file(existing, kText);
    ka_test::MemBlock block(ka_test::MemReader::with_marker(kText));
    ka_test::MemBlock empty(ka_test::Bytes{}, 64);
    CountingHook hook;
    FILE *caller_stream = std::fopen(existing.c_str(), "rb");
    ASSERT_NE(caller_stream, nullptr);

    struct Route {
        const char *name;
        std::function<HTAV()> open;
        bool reads_text; // the stream reads kText from its start
    };
    const Route routes[] = {
        {"named file", [&] { return tavOpen(existing.data(), nullptr, TAV_READ); }, true},
        {"new named file", [&] { return tavOpen(created.data(), nullptr, TAV_CREATE | TAV_WRITE); }, false},
        {"memory block", [&] { return block.open(TAV_READ); }, true},
        {"new memory block", [&] { return empty.open(TAV_CREATE | TAV_WRITE); }, false},
        {"host hook",
         [&] {
             TavSource src{};
             src.lpSource = &hook;
             src.lpfnHook = &CountingHook::hook;
             char name[] = "";
             return tavOpen(name, &src, TAV_READ);
         },
         true},
        {"caller's stdio stream",
         [&] {
             TavSource src{};
             src.fp = caller_stream;
             return tavOpen(nullptr, &src, TAV_DIRECT);
         },
         true},
        // Installed for this route alone (the option store asks for memory
        // of its own): a create without a descriptor goes to the provider.
        {"provider", [&] { return tavOpen(created.data(), nullptr, TAV_CREATE); }, true},
    };
    for (const Route &route : routes) {
        TavProviderOpenProc fn = provider_open;
        if (std::strcmp(route.name, "provider") == 0)
            UTSetGlobalOption(TAV_PROVIDER_OPTION, &fn, 8);
        const uint64_t runs = ka_test::sweep_allocations([&](uint64_t n) {
            std::filesystem::remove(created);
            HTAV h;
            bool struck;
            {
                FailingAllocation fail(n);
                h = route.open();
                struck = FailingAllocation::struck();
            }
            EXPECT_EQ(h == nullptr, struck) << route.name << ", request " << n;
            if (struck) {
                EXPECT_FALSE(std::filesystem::exists(created)) << route.name << ": a file was made, request " << n;
            } else {
                tavClose(h);
            }
            EXPECT_EQ(hook.opens, hook.closes) << route.name << ", request " << n;
            EXPECT_EQ(g_provider.opens, g_provider.closes) << route.name << ", request " << n;
            // The next open works.
            HTAV again = route.open();
            EXPECT_NE(again, nullptr) << route.name << " after request " << n;
            if (again && route.reads_text) {
                uint8_t first = 0;
                EXPECT_EQ(tavRead(again, &first, 1), 1) << route.name;
                EXPECT_EQ(first, kText[0]) << route.name;
            }
            tavClose(again);
            return struck;
        });
        EXPECT_GE(runs, 1u) << route.name;
        UTSetGlobalOption(TAV_PROVIDER_OPTION, nullptr, 0);
    }
    std::fclose(caller_stream);
}

TEST_F(OutOfMemory, CopyMakesNothing) {
    const std::string from = path("from.bin"), to = path("to.bin");
    write_file(from, ka_test::pattern(20000));
    const uint64_t runs = ka_test::sweep_allocations([&](uint64_t n) {
        std::filesystem::remove(to);
        int32_t r;
        bool struck;
        {
            FailingAllocation fail(n);
            r = tavCopy(from.c_str(), to.c_str());
            struck = FailingAllocation::struck();
        }
        if (struck) {
            EXPECT_EQ(r, -1) << "request " << n;
            EXPECT_FALSE(std::filesystem::exists(to)) << "request " << n;
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(read_file(to), read_file(from));
        }
        return struck;
    });
    EXPECT_GE(runs, 4u); // two names, two records and two buffers at least
}

// Nested unions keep a stack; when it cannot grow the call fails.
TEST_F(OutOfMemory, UnionStack) {
    const char desc[] = "1c(2l|(4s|8c))1c";
    const uint64_t runs = ka_test::sweep_allocations([&](uint64_t n) {
        ka_test::MemReader in(ka_test::pattern(40));
        uint8_t record[32];
        uint32_t size = 99;
        int32_t records;
        const char *end;
        bool struck;
        {
            FailingAllocation fail(n);
            records = tavReadStruct(in.h, desc, record, 1);
            end = GetUnionSize(desc + 2, &size);
            struck = FailingAllocation::struck();
        }
        if (struck) {
            // Each call fails with its own failure value; which of the two
            // met the failing request, the other answers as usual.
            EXPECT_TRUE(records == -1 || (end == nullptr && size == 0)) << "request " << n;
        } else {
            EXPECT_EQ(records, 1);
            EXPECT_EQ(size, 8u);
            EXPECT_EQ(end, desc + std::strlen(desc) - 3);
        }
        return struck;
    });
    EXPECT_GE(runs, 2u);
}

} // namespace
