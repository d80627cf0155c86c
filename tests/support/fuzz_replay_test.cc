// Replays a fuzz target's seed corpus as an ordinary test: every file of
// the folder KA_FUZZ_CORPUS goes through LLVMFuzzerTestOneInput, which
// aborts on a finding. The test is named after KA_FUZZ_TARGET; a corpus
// must hold at least KA_FUZZ_MIN_SEEDS files (1 unless told).
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#ifndef KA_FUZZ_MIN_SEEDS
#define KA_FUZZ_MIN_SEEDS 1
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

TEST(FuzzReplay, KA_FUZZ_TARGET) {
    size_t seeds = 0;
    for (const auto &entry : std::filesystem::directory_iterator(KA_FUZZ_CORPUS)) {
        if (!entry.is_regular_file())
            continue;
        const std::vector<uint8_t> bytes = ka_test::read_bytes(entry.path().string());
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
        ++seeds;
    }
    EXPECT_GE(seeds, size_t{KA_FUZZ_MIN_SEEDS});
}
