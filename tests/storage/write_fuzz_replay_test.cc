// Replays the seed corpus of the writer's fuzz target (fuzz/storage/
// write_ops_fuzz.cc) as an ordinary test: each seed runs the whole target,
// which aborts on any disagreement between the file and its model.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

TEST(WriteFuzzReplay, EverySeed) {
    const std::filesystem::path dir = KA_SOURCE_DIR "/fuzz/storage/corpus/storage_write_fuzz";
    size_t seeds = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        SCOPED_TRACE(e.path().filename().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
        ++seeds;
    }
    EXPECT_GE(seeds, 4u);
}

} // namespace
