// libdrosk.so's core version and its registry of framework libraries.
#include "drosk.h"

#include <gtest/gtest.h>

namespace {

// The version is packed as one byte, one byte and 16 bits: 8, 5 and 8 make 0x08050008.
TEST(DroskTest, CoreVersionIsEightFiveEight) {
    const uint32_t v = DRGetCoreVersion();
    EXPECT_EQ(v >> 24, 8u);
    EXPECT_EQ((v >> 16) & 0xFF, 5u);
    EXPECT_EQ(v & 0xFFFF, 8u);
}

// The counts are exact, so the test depends on both names being unregistered when it starts. It
// releases all it registers, which lets it run again in the same process.
TEST(DroskTest, RegistryCountsEachName) {
    EXPECT_EQ(DRLibraryCount("libka_xbm2.so"), 0);
    EXPECT_EQ(DRRegisterLibrary("libka_xbm2.so"), 1);
    EXPECT_EQ(DRRegisterLibrary("libka_xbm2.so"), 2);
    EXPECT_EQ(DRRegisterLibrary("libvelt2.so"), 1);
    EXPECT_EQ(DRLibraryCount("libka_xbm2.so"), 2);
    EXPECT_EQ(DRUnregisterLibrary("libka_xbm2.so"), 1);
    EXPECT_EQ(DRUnregisterLibrary("libka_xbm2.so"), 0);
    EXPECT_EQ(DRLibraryCount("libka_xbm2.so"), 0);
    // Never below zero.
    EXPECT_EQ(DRUnregisterLibrary("libka_xbm2.so"), 0);
    EXPECT_EQ(DRLibraryCount("libvelt2.so"), 1);
    EXPECT_EQ(DRUnregisterLibrary("libvelt2.so"), 0);
}

// Both kinds of missing name give a count of 0, even from a registration.
TEST(DroskTest, NullAndEmptyNamesAreIgnored) {
    EXPECT_EQ(DRRegisterLibrary(nullptr), 0);
    EXPECT_EQ(DRRegisterLibrary(""), 0);
    EXPECT_EQ(DRUnregisterLibrary(nullptr), 0);
    EXPECT_EQ(DRUnregisterLibrary(""), 0);
    EXPECT_EQ(DRLibraryCount(nullptr), 0);
    EXPECT_EQ(DRLibraryCount(""), 0);
}

} // namespace
