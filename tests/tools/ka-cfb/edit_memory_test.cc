// put and rm when memory runs out: every memory request of an edit (the
// library's, the standard containers' and the output file's, through the
// switch of compat/alloc_fault.h) is made to fail in turn. Each run either
// fails with exit status 1 and leaves the file byte for byte as it was,
// with nothing beside it, or succeeds with exactly the file that the same
// edit writes with memory to spare. The sanitizer build checks that every
// run frees what it made.
#include "edit.h"
#include "support/alloc_sweep.h"
#include "support/files.h"
#include "support/redirected_output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using ka_test::FailingAllocation;

namespace {

// Runs an edit with standard output and error sent nowhere (the failed
// runs' messages, and the library's own word on a failed block request).
template <typename Edit> int quietly(const Edit &edit) {
    const int null = open("/dev/null", O_WRONLY);
    int status;
    {
        ka_test::RedirectedOutput nowhere(null, null);
        status = edit();
    }
    close(null);
    return status;
}

std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Case {
    const char *what;
    std::function<int(const char *file, const char *source)> edit;
};

TEST(EditMemory, EveryFailedRequestLeavesTheFileOrTheWholeEdit) {
    ka_test::TempDir dir("ka-cfb-edit-memory");
    ASSERT_TRUE(dir.ok());
    const std::string folder = dir.path().string();
    const std::string file = folder + "/t.doc";
    const std::string source = folder + "/src";
    ASSERT_TRUE(ka_test::write_whole(source, std::string(5000, 's')));
    // The document with a storage of two levels, for rm to take whole.
    const std::vector<uint8_t> document = ka_test::read_bytes(KA_SOURCE_DIR "/tests/tools/ka-cfb/data/writer.doc");
    ASSERT_FALSE(document.empty());
    ASSERT_TRUE(ka_test::write_whole(file, document));
    ASSERT_EQ(quietly([&] { return ka::tools::cfb::Put(file.c_str(), "Store/Inner/x", source.c_str()); }), 0);
    const std::vector<uint8_t> original = ka_test::read_bytes(file);
    const std::vector<std::string> present = names_in(folder);

    const Case cases[] = {
        {"put of a new stream under a new storage",
         [](const char *f, const char *s) { return ka::tools::cfb::Put(f, "New/y", s); }},
        {"put replacing a stream", [](const char *f, const char *s) { return ka::tools::cfb::Put(f, "1Table", s); }},
        {"rm of a storage", [](const char *f, const char *) { return ka::tools::cfb::Remove(f, "Store"); }},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(ka_test::write_whole(file, original));
        ASSERT_EQ(quietly([&] { return c.edit(file.c_str(), source.c_str()); }), 0) << c.what;
        const std::vector<uint8_t> edited = ka_test::read_bytes(file);
        ASSERT_NE(edited, original) << c.what;
        uint64_t failed = 0;
        const uint64_t runs = ka_test::sweep_allocations([&](uint64_t n) {
            EXPECT_TRUE(ka_test::write_whole(file, original));
            int status;
            bool struck;
            {
                FailingAllocation fail(n);
                status = quietly([&] { return c.edit(file.c_str(), source.c_str()); });
                struck = FailingAllocation::struck();
            }
            if (status == 0) {
                EXPECT_EQ(ka_test::read_bytes(file), edited) << c.what << ", request " << n;
            } else {
                ++failed;
                EXPECT_EQ(status, 1) << c.what << ", request " << n;
                EXPECT_EQ(ka_test::read_bytes(file), original) << c.what << ", request " << n;
            }
            EXPECT_EQ(names_in(folder), present) << c.what << ", request " << n;
            return struck;
        });
        EXPECT_GT(runs, 100u) << c.what;
        EXPECT_GT(failed, 0u) << c.what;
    }
}

} // namespace
