// The platform libraries' process-wide stores used from several threads at
// once: libquen.so's options (an option of each thread's own, and one that
// every thread reads while another changes it) and libdrosk.so's registry of
// libraries (registrations and releases from every thread, which balance).
// Run under ThreadSanitizer in CI.
#include "drosk.h"
#include "quen.h"

#include "support/in_threads.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 200;
constexpr int32_t kSharedOption = 1999;

TEST(ConcurrentOptions, OwnAndSharedOptionsInSeveralThreads) {
    const char kFirst[] = "AAAAAAAAAAAAAAAA", kSecond[] = "BBBBBBBBBBBBBBBB";
    ASSERT_EQ(UTSetGlobalOption(kSharedOption, kFirst, 16), 0);
    ka_test::in_threads(kThreads, [&](int t) {
        const int32_t own = 2000 + t;
        for (int round = 0; round < kRounds; ++round) {
            const std::string value = std::to_string(t) + ":" + std::to_string(round);
            ASSERT_EQ(UTSetGlobalOption(own, value.data(), static_cast<uint32_t>(value.size())), 0);
            char got[64] = {};
            uint32_t length = 0;
            ASSERT_EQ(UTGetGlobalOption(own, got, &length, sizeof got), 0);
            EXPECT_EQ(std::string(got, length), value);
            if (t == 0) {
                UTSetGlobalOption(kSharedOption, round % 2 ? kFirst : kSecond, 16);
                continue;
            }
            ASSERT_EQ(UTGetGlobalOption(kSharedOption, got, &length, sizeof got), 0);
            const std::string shared(got, length);
            EXPECT_TRUE(shared == kFirst || shared == kSecond) << "a value changed halfway: " << shared;
        }
        UTSetGlobalOption(own, nullptr, 0);
    });
    UTSetGlobalOption(kSharedOption, nullptr, 0);
}

TEST(ConcurrentRegistry, RegistrationsFromSeveralThreadsBalance) {
    ka_test::in_threads(kThreads, [](int t) {
        const std::string own = "libown" + std::to_string(t) + ".so";
        for (int round = 0; round < kRounds; ++round) {
            EXPECT_GE(DRRegisterLibrary("libshared.so"), 1);
            EXPECT_EQ(DRRegisterLibrary(own.c_str()), 1);
            EXPECT_GE(DRLibraryCount("libshared.so"), 1);
            EXPECT_EQ(DRUnregisterLibrary(own.c_str()), 0);
            EXPECT_GE(DRUnregisterLibrary("libshared.so"), 0);
        }
    });
    EXPECT_EQ(DRLibraryCount("libshared.so"), 0);
}

} // namespace
