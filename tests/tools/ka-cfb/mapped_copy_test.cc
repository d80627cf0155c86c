// ka-cfb's parallel copy into a file: every byte of the range lands where
// it belongs whatever the offset, size and number of threads, bytes around
// the range stay, and a fault while copying fails the copy instead of
// ending the process.
#include "mapped_copy.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using ka::tools::cfb::CopyIntoFile;

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>(seed >> 16);
    }
    return v;
}

class MappedCopy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok());
        path_ = tmp_.file("copy");
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { ::close(fd_); }
    void Fill(const std::vector<uint8_t> &bytes) {
        ASSERT_EQ(::pwrite(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    std::vector<uint8_t> Contents(size_t n) const {
        std::vector<uint8_t> v(n);
        EXPECT_EQ(::pread(fd_, v.data(), n, 0), static_cast<ssize_t>(n));
        return v;
    }
    ka_test::TempDir tmp_{"ka_mapped_copy"};
    std::string path_;
    int fd_ = -1;
};

TEST_F(MappedCopy, EveryByteLandsInPlace) {
    struct Case {
        int64_t at;
        size_t n;
        unsigned threads;
    };
    const Case cases[] = {
        {0, 1, 4},                  // one byte, one part
        {512, (9 << 20) + 3, 4},    // two parts, the first starting inside a page
        {4095, (17 << 20) + 1, 4},  // four parts, cut on 2 MiB boundaries
        {3 << 20, 5 << 20, 8},      // too small for more than one part
        {100, (12 << 20) + 7, 1},   // one thread
        {8191, (23 << 20) + 11, 3}, // uneven parts
    };
    for (const Case &c : cases) {
        const size_t fileSize = static_cast<size_t>(c.at) + c.n + 5000;
        std::vector<uint8_t> expect = Pattern(fileSize, 1);
        ASSERT_EQ(::ftruncate(fd_, 0), 0);
        Fill(expect);
        const std::vector<uint8_t> src = Pattern(c.n, 2 + c.threads);
        ASSERT_TRUE(CopyIntoFile(fd_, c.at, src.data(), c.n, c.threads)) << c.at << " " << c.n;
        std::copy(src.begin(), src.end(), expect.begin() + c.at);
        EXPECT_TRUE(Contents(fileSize) == expect) << c.at << " " << c.n << " " << c.threads;
    }
}

TEST_F(MappedCopy, WriteOnlyFileIsWrittenWithoutMapping) {
    const std::vector<uint8_t> before = Pattern(10 << 20, 3);
    Fill(before);
    const int wfd = ::open(path_.c_str(), O_WRONLY);
    ASSERT_GE(wfd, 0);
    const std::vector<uint8_t> src = Pattern(9 << 20, 4);
    EXPECT_TRUE(CopyIntoFile(wfd, 1000, src.data(), src.size(), 4));
    ::close(wfd);
    std::vector<uint8_t> expect = before;
    std::copy(src.begin(), src.end(), expect.begin() + 1000);
    EXPECT_TRUE(Contents(expect.size()) == expect);
}

TEST_F(MappedCopy, FaultsFailTheCopy) {
    // The destination ends inside the range: the pages past the end fault.
    Fill(Pattern(6 << 20, 5));
    const std::vector<uint8_t> src = Pattern(16 << 20, 6);
    EXPECT_FALSE(CopyIntoFile(fd_, 0, src.data(), src.size(), 4));

    // The source is a mapping of a file cut short after it was mapped.
    const std::string other = path_ + ".src";
    const int sfd = ::open(other.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(sfd, 0);
    ASSERT_EQ(::pwrite(sfd, src.data(), src.size(), 0), static_cast<ssize_t>(src.size()));
    void *map = mmap(nullptr, src.size(), PROT_READ, MAP_SHARED, sfd, 0);
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(::ftruncate(sfd, 1 << 20), 0);
    ASSERT_EQ(::ftruncate(fd_, static_cast<off_t>(src.size())), 0);
    EXPECT_FALSE(CopyIntoFile(fd_, 0, static_cast<const uint8_t *>(map), src.size(), 4));

    // After the copy the process's own action for SIGBUS is back.
    EXPECT_DEATH(
        {
            volatile uint8_t x = static_cast<const uint8_t *>(map)[8 << 20];
            (void)x;
        },
        "");
    munmap(map, src.size());
    ::close(sfd);
    ::unlink(other.c_str());
}

} // namespace
