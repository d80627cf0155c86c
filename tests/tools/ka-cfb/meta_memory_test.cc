// meta when memory runs out: every memory request of the command (the
// library's and the standard containers', through the switch of
// compat/alloc_fault.h) is made to fail in turn. Each run either ends with
// exit status 1 and a message, having freed what it made (the sanitizer
// build checks for leaks), or succeeds with exactly the output it gives
// with memory to spare; it never prints a partial report as a success.
#include "meta.h"
#include "property_set.h"
#include "support/alloc_sweep.h"
#include "support/files.h"
#include "support/redirected_output.h"

#include "ka_xbm2/io.h"
#include "ka_xbm2/storage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <new>

using ka_test::FailingAllocation;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
    bool struck = false;
};

std::string contents(FILE *f) {
    std::string s;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;)
        s += char(c);
    std::fclose(f);
    return s;
}

// Runs the command with its standard output and error caught in files,
// the nth memory request failing (none for n = 0).
Outcome run_meta(void *root, bool json, uint64_t n) {
    FILE *out = std::tmpfile(), *err = std::tmpfile();
    Outcome o;
    {
        ka_test::RedirectedOutput caught(fileno(out), fileno(err));
        if (n) {
            FailingAllocation fail(n);
            o.status = ka::tools::cfb::Meta(root, "writer.doc", nullptr, json);
            o.struck = FailingAllocation::struck();
        } else {
            o.status = ka::tools::cfb::Meta(root, "writer.doc", nullptr, json);
        }
    }
    // The library's own word on a failed block request is no part of the report.
    o.out = contents(out);
    for (size_t at; (at = o.out.find("GlobalAlloc function failed")) != std::string::npos;)
        o.out.erase(at, o.out.find('\n', at) + 1 - at);
    o.err = contents(err);
    return o;
}

TEST(MetaMemory, EveryFailedRequestEndsTheCommandCleanly) {
    std::string path = KA_SOURCE_DIR "/tests/tools/ka-cfb/data/writer.doc";
    HTAV file = tavOpen(path.data(), nullptr, TAV_READ);
    ASSERT_NE(file, nullptr);
    HTAV root = tavOpenStorage(file, CFB_ROOT_NAME);
    ASSERT_NE(root, nullptr);
    for (const bool json : {false, true}) {
        const Outcome full = run_meta(root, json, 0);
        ASSERT_EQ(full.status, 0) << full.err;
        uint64_t failed = 0;
        const uint64_t runs = ka_test::sweep_allocations([&](uint64_t n) {
            const Outcome o = run_meta(root, json, n);
            if (o.status == 0) {
                EXPECT_EQ(o.out, full.out) << "request " << n;
            } else {
                ++failed;
                EXPECT_EQ(o.status, 1) << "request " << n;
                EXPECT_EQ(o.out, "") << "request " << n;
                EXPECT_NE(o.err.find("ka-cfb: writer.doc: "), std::string::npos) << "request " << n;
            }
            return o.struck;
        });
        EXPECT_GT(runs, 20u);
        EXPECT_GT(failed, 0u);
    }
    tavCloseStorage(root);
    tavClose(file);
}

TEST(MetaMemory, DecodingThrowsBadAllocAndLeaksNothing) {
    // Strings in code pages 1251 and 1200, a dictionary, vectors of variants.
    for (const char *seed : {"cp1251_summary", "utf16_document"}) {
        const std::vector<uint8_t> bytes =
            ka_test::read_bytes(std::string(KA_SOURCE_DIR "/fuzz/tools/corpus/property_set/") + seed);
        ASSERT_FALSE(bytes.empty()) << seed;
        ka::tools::cfb::PropertySet set;
        std::string error;
        ASSERT_TRUE(ka::tools::cfb::decode_property_set(bytes, set, error)) << error;
        const size_t sections = set.sections.size();
        const uint64_t runs = ka_test::sweep_allocations([&](uint64_t n) {
            FailingAllocation fail(n);
            try {
                ka::tools::cfb::PropertySet again;
                EXPECT_TRUE(ka::tools::cfb::decode_property_set(bytes, again, error));
                EXPECT_EQ(again.sections.size(), sections);
            } catch (const std::bad_alloc &) {
            }
            return FailingAllocation::struck();
        });
        EXPECT_GT(runs, 10u) << seed;
    }
}

} // namespace
