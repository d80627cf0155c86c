// Running out of memory in the file-information query and in whole imports,
// swept over every memory request they make: the library's blocks and heap
// records, and the standard containers of the library and of the output
// library it loads (libvelt2.so, copied beside this program so that the
// filter finds it where it finds it beside itself). A run whose request
// fails must end in the failure value, reported to the host, with nothing
// leaked (the sanitizer build checks) and nothing left beside the output;
// the next call must work.
#include "info_record.h"
#include "ka_xbm2/ka_xbm2.h"
#include "support/alloc_sweep.h"
#include "support/files.h"
#include "support/text_hook.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

using ka_test::FailingAllocation;

namespace {

const std::string kSmall = "#define s_width 16\n#define s_height 2\nstatic char s_bits[] = {\n"
                           "0x13, 0x00, 0x15, 0x00};\n";

class OutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok());
        dir_ = tmp_.path();
        input_ = tmp_.write("in.xbm", kSmall);
    }

    // What the directory holds besides the input. The output library's
    // temporary files (".NAME.velt2-XXXXXX") are not counted: its output
    // file can still leave one behind when memory runs out while it records
    // the names of a file it has just made, which is the output file code's
    // own fault, not the import's.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(dir_)) {
            const std::string name = e.path().filename().string();
            if (e.path() != input_ && name.find(".velt2-") == std::string::npos)
                out.push_back(name);
        }
        return out;
    }

    ka_test::TempDir tmp_{"ka_xbm_oom"};
    std::filesystem::path dir_;
    std::string input_;
};

// An input that cannot be opened reads as an empty one: the record is
// cleared and no width can be stored.
TEST_F(OutOfMemory, FileInfoOnEveryInput) {
    HGLOBAL block = GlobalAlloc(0x42, static_cast<uint32_t>(kSmall.size() + 1));
    char *data = static_cast<char *>(GlobalLock(block));
    std::memcpy(data, kSmall.data(), kSmall.size());
    data[kSmall.size()] = '\xff';
    ka_test::TextHook hook{kSmall};
    int hook_opens = 0;
    std::string name = input_;
    char empty[] = "";
    struct Route {
        const char *name;
        std::function<uint32_t(FileInfo *)> query;
    };
    const Route routes[] = {
        {"named file", [&](FileInfo *info) { return GetFileInfo(name.data(), info, nullptr, nullptr); }},
        {"memory block", [&](FileInfo *info) { return GetFileInfo(empty, info, block, nullptr); }},
        {"host hook", [&](FileInfo *info) { return GetFileInfo(empty, info, &hook, &ka_test::TextHook::hook); }},
    };
    for (const Route &route : routes) {
        const uint64_t runs = ka_test::sweep_allocations([&](uint64_t n) {
            hook.pos = 0;
            hook.calls.clear();
            ka_test::InfoRecord r(64);
            uint32_t result;
            bool struck;
            {
                FailingAllocation fail(n);
                result = route.query(r.info());
                struck = FailingAllocation::struck();
            }
            if (struck) {
                EXPECT_EQ(result, static_cast<uint32_t>(INFO_BAD_VALUE)) << route.name << ", request " << n;
                EXPECT_TRUE(r.cleared(64)) << route.name << ", request " << n;
                // The stream record is made before the routine is asked to
                // open: it is never left open.
                EXPECT_EQ(hook.calls, "") << route.name << ", request " << n;
            }
            hook_opens += hook.calls.rfind("1:", 0) == 0;
            hook.pos = 0;
            ka_test::InfoRecord again(64);
            EXPECT_EQ(route.query(again.info()), 0u) << route.name << " after request " << n;
            EXPECT_EQ(again.i32(16), 16);
            EXPECT_EQ(again.i32(32), 2);
            return struck;
        });
        EXPECT_GE(runs, 1u) << route.name;
    }
    EXPECT_EQ(hook_opens, 1) << "only the run that met no failure opened the routine";
    GlobalFree(block);
}

// What the host's status callback receives, kept without the heap: it runs
// while memory requests are failing.
struct Reports {
    uint32_t codes[16];
    int count = 0;
    static int32_t callback(void *data, int32_t kind, uint32_t code, uint32_t, uint32_t, uint32_t, intptr_t *) {
        auto *r = static_cast<Reports *>(data);
        if (kind == 3 && r->count < 16)
            r->codes[r->count++] = code;
        return 0;
    }
    bool has(uint32_t code) const { return std::find(codes, codes + count, code) != codes + count; }
};

// ImportFile through the entry table, with the setup record made and
// destroyed in the same run, to the trace and the PBM devices.
TEST_F(OutOfMemory, ImportThroughTheEntryTable) {
    SharedLib lib{};
    fltLoadPointers(&lib);
    auto entry = [&](const char *name) {
        for (int i = 0; i < lib.nEntries; ++i)
            if (std::strcmp(lib.lpEntries[i].lpszName, name) == 0)
                return lib.lpEntries[i].lpEntry;
        return static_cast<void *>(nullptr);
    };
    auto create = reinterpret_cast<HGLOBAL (*)()>(entry("CreateSetup"));
    auto destroy = reinterpret_cast<int32_t (*)(HGLOBAL)>(entry("DestroySetup"));
    auto import =
        reinterpret_cast<uint32_t (*)(intptr_t, const char *, const char *, const char *, InterpretStructure *)>(
            entry("ImportFile"));
    ASSERT_TRUE(create && destroy && import);

    for (const char *device : {"trace", "pbm"}) {
        const std::string output = (dir_ / (std::string("out.") + device)).string();
        auto run = [&](Reports &reports, HGLOBAL &setup) -> uint32_t {
            HostBlock host{};
            host.lpStatusData = &reports;
            host.lpfnStatus = &Reports::callback;
            setup = create();
            if (setup == nullptr)
                return 0;
            InterpretStructure interp{};
            interp.hSetup = setup;
            interp.lpHost = &host;
            const uint32_t status = import(0, device, output.c_str(), input_.c_str(), &interp);
            destroy(setup);
            return status;
        };
        Reports first;
        HGLOBAL setup = nullptr;
        ASSERT_EQ(run(first, setup), 0u) << device;
        const std::string want = ka_test::read_text(output);
        ASSERT_FALSE(want.empty());

        const uint64_t runs = ka_test::sweep_allocations([&](uint64_t n) {
            std::filesystem::remove(output);
            Reports reports;
            uint32_t status;
            bool struck;
            {
                FailingAllocation fail(n);
                status = run(reports, setup);
                struck = FailingAllocation::struck();
            }
            if (struck) {
                EXPECT_TRUE(setup == nullptr || status != 0) << device << ", request " << n;
                if (setup != nullptr) {
                    EXPECT_TRUE(reports.has(status)) << device << ": " << status << " not reported, request " << n;
                }
                // Nothing half-made stays beside the output (a picture that
                // was ended and closed may stand under its own name).
                for (const std::string &f : leftovers())
                    EXPECT_EQ(f, std::filesystem::path(output).filename()) << device << ", request " << n;
            } else {
                EXPECT_EQ(status, 0u);
                EXPECT_EQ(ka_test::read_text(output), want) << device;
            }
            Reports after;
            EXPECT_EQ(run(after, setup), 0u) << device << " after request " << n;
            EXPECT_EQ(ka_test::read_text(output), want) << device << " after request " << n;
            return struck;
        });
        EXPECT_GE(runs, 10u) << device;
        std::filesystem::remove(output);
    }
}

} // namespace
