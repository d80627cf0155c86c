// Library loading, entry lookup, unloading and the library search, against
// real files in temporary directories and real probe libraries.
#include "filter_fixture.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

using ka_test::ScopedCwd;
using ka_test::ScopedEnv;
using ka_test::TempDir;

namespace {

// The probe libraries are located from the running program's own path, so they are found whatever
// the current directory is, which some tests here change.
std::string probe_path() { return (ka_test::program_dir() / "libfwprobe.so").string(); }
std::string bare_path() { return (ka_test::program_dir() / "libfwbare.so").string(); }

// Asks the dynamic loader without loading anything. The dlclose drops the reference that a
// successful query took, so the check leaves the library's reference count as it was.
bool is_loaded(const std::string &path) {
    void *h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!h)
        return false;
    dlclose(h);
    return true;
}

// Runs FindFilter on name with a buffer of size bytes; returns the result
// and leaves the buffer's text in out.
int32_t find(const std::string &name, std::string &out, int16_t size = 260) {
    // The name and its terminator must fit in size + 16 bytes. The extra bytes let a test pass a
    // size smaller than the name needs without the copy here overrunning. The filler is not zero,
    // so the text read back ends at a terminator that was really written.
    std::vector<char> buffer(static_cast<size_t>(size) + 16, '#');
    std::memcpy(buffer.data(), name.c_str(), name.size() + 1);
    const int32_t r = FindFilter(buffer.data(), size);
    out = buffer.data();
    return r;
}

TEST(UnxLoadSharedLib, BindsEntryTableAndFillsDllName) {
    SharedLib *lib = UnxLoadSharedLib(probe_path().c_str());
    ASSERT_NE(lib, nullptr);
    EXPECT_NE(lib->hLib, nullptr);
    EXPECT_EQ(lib->nEntries, 5);
    // The loader has written the path it was given into the buffer that the szDLLName row points
    // to.
    EXPECT_STREQ(static_cast<const char *>(UnxGetProcAddr(lib, "szDLLName")), probe_path().c_str());
    auto *marker = static_cast<int32_t *>(UnxGetProcAddr(lib, "Marker"));
    ASSERT_NE(marker, nullptr); // the first row of that name wins
    EXPECT_EQ(*marker, 4711);
    EXPECT_EQ(UnxGetProcAddr(lib, "marker"), nullptr); // case-sensitive
    EXPECT_EQ(UnxGetProcAddr(lib, nullptr), nullptr);
    EXPECT_EQ(UnxGetProcAddr(lib, "fltLoadPointers"), nullptr); // only table rows count
    UnxFreeSharedLib(lib);
}

TEST(UnxLoadSharedLib, DllNameIsCutTo259Characters) {
    // A path of more than 259 characters that dlopen still accepts.
    TempDir dir;
    std::string deep = dir.path().string();
    // The loop stops at the first length of 300 or more, so the path is well past 259 characters,
    // yet each directory name stays short enough for the file system.
    while (deep.size() < 300)
        deep += "/dddddddddddddddddddddddddddddddddddddddd";
    std::filesystem::create_directories(deep);
    const std::string path = deep + "/libfwprobe.so";
    std::filesystem::copy_file(probe_path(), path);
    SharedLib *lib = UnxLoadSharedLib(path.c_str());
    ASSERT_NE(lib, nullptr);
    const char *name = static_cast<const char *>(UnxGetProcAddr(lib, "szDLLName"));
    // Only the copy in the library's buffer is shortened: 259 characters and a terminator fill 260
    // bytes. The load itself used the full path, as no file exists under the cut one.
    EXPECT_EQ(std::string(name), path.substr(0, 259));
    UnxFreeSharedLib(lib);
}

TEST(UnxLoadSharedLib, LibraryWithoutEntryTableLoadsEmpty) {
    SharedLib *lib = UnxLoadSharedLib(bare_path().c_str());
    ASSERT_NE(lib, nullptr);
    // Loading without a table is not a failure. The caller gets a record with zero rows, in which
    // every lookup gives null, whereas a failed load gives a null record.
    EXPECT_EQ(lib->nEntries, 0);
    EXPECT_EQ(lib->lpEntries, nullptr);
    EXPECT_EQ(UnxGetProcAddr(lib, "szDLLName"), nullptr);
    UnxFreeSharedLib(lib);
    // With no entry to ask for an unload answer, freeing the record really unloads the library.
    EXPECT_FALSE(is_loaded(bare_path()));
}

TEST(UnxLoadSharedLib, MissingFileGivesNull) {
    TempDir dir;
    EXPECT_EQ(UnxLoadSharedLib(dir.file("libnothere.so").c_str()), nullptr);
    EXPECT_EQ(UnxLoadSharedLib(nullptr), nullptr);
}

TEST(UnxFreeSharedLib, UnloadAnswerDecidesWhetherTheLibraryStays) {
    struct Case {
        int16_t answer;
        bool stays;
    };
    // An answer above zero keeps the library, while zero and negative answers let it go. The -1
    // case separates this rule from a plain test for non-zero.
    for (const Case c : {Case{1, true}, Case{300, true}, Case{0, false}, Case{-1, false}}) {
        SCOPED_TRACE(c.answer);
        // A copy left over from the previous case would make the check after the free meaningless,
        // so each round must start with the library unloaded.
        ASSERT_FALSE(is_loaded(probe_path()));
        SharedLib *lib = UnxLoadSharedLib(probe_path().c_str());
        ASSERT_NE(lib, nullptr);
        // The handle is saved now because lib must not be used once it has been freed.
        void *handle = lib->hLib;
        reinterpret_cast<void (*)(int16_t)>(UnxGetProcAddr(lib, "SetUnloadAnswer"))(c.answer);
        UnxFreeSharedLib(lib);
        EXPECT_EQ(is_loaded(probe_path()), c.stays);
        if (c.stays)
            dlclose(handle); // the reference the loader kept
    }
}

TEST(TokenizePath, JoinsLibraryPathAndPathWithoutCurrentDirectory) {
    struct Case {
        std::optional<std::string> libs, paths;
        const char *expected;
    };
    // An unset variable is replaced by a default, /usr/lib for the first and /bin for the second.
    // A variable that is set but empty stays empty, so two empty ones leave just the separator.
    const Case cases[] = {
        {"/a:/b", "/c", "/a:/b:/c"},
        {std::nullopt, "/c", "/usr/lib:/c"},
        {"/a", std::nullopt, "/a:/bin"},
        {std::nullopt, std::nullopt, "/usr/lib:/bin"},
        {"", "", ":"},
    };
    for (const Case &c : cases) {
        ScopedEnv libs("LD_LIBRARY_PATH", c.libs);
        ScopedEnv paths("PATH", c.paths);
        char *list = TokenizePath();
        ASSERT_NE(list, nullptr);
        EXPECT_STREQ(list, c.expected);
        FreePathMem(list);
    }
}

TEST(NextPathToken, StepsPastTheTerminator) {
    // The array holds eight bytes, as the compiler adds a terminator after the written one. From
    // "ab" the step is 2 + 1 bytes to offset 3, and from "cde" 3 + 1 bytes to offset 7, which is
    // still inside the array.
    char text[] = "ab\0cde\0";
    EXPECT_EQ(NextPathToken(text), text + 3);
    EXPECT_EQ(NextPathToken(text + 3), text + 7);
    EXPECT_EQ(NextPathToken(nullptr), nullptr);
}

TEST(FindFilter, OwnDirectoryComesFirst) {
    TempDir dir;
    dir.touch("libvelt2.so");
    // Both variables point at a directory that holds a file of the same name, so only the priority
    // of the library's own directory can produce the expected path.
    ScopedEnv libs("LD_LIBRARY_PATH", dir.path().string());
    ScopedEnv paths("PATH", dir.path().string());
    std::string found;
    ASSERT_EQ(find("libvelt2.so", found), 1);
    EXPECT_EQ(found, std::string(KA_LIB_DIR) + "/libvelt2.so");
}

TEST(FindFilter, SearchListOrder) {
    TempDir a, b, c, cwd;
    const std::string name = "libfwsearch.so";
    struct Case {
        const char *what;
        std::string libs, paths;
        std::vector<const TempDir *> holders;
        const TempDir *expected;
    };
    // In the last case the current directory holds the file too. If the empty element between the
    // two colons meant the current directory, the search would stop there before reaching b.
    const Case cases[] = {
        {"second library dir", a.path().string() + ":" + b.path().string(), c.path().string(), {&b}, &b},
        {"first library dir wins", a.path().string() + ":" + b.path().string(), c.path().string(), {&a, &b}, &a},
        {"library path before PATH", a.path().string(), c.path().string(), {&a, &c}, &a},
        {"PATH after library path", a.path().string(), b.path().string() + ":" + c.path().string(), {&c}, &c},
        {"empty element skipped", a.path().string() + "::" + b.path().string(), "", {&b, &cwd}, &b},
    };
    ScopedCwd in(cwd.path());
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The directories are shared by all cases, so files from the previous case have to go
        // before this one places its own.
        for (const TempDir *d : {&a, &b, &c, &cwd})
            std::filesystem::remove(d->file(name));
        for (const TempDir *d : k.holders)
            d->touch(name);
        ScopedEnv libs("LD_LIBRARY_PATH", k.libs);
        ScopedEnv paths("PATH", k.paths);
        std::string found;
        ASSERT_EQ(find(name, found), 1);
        EXPECT_EQ(found, k.expected->file(name));
    }
}

// The current directory is never searched: a library planted there must not
// be found, whether the variables are unset, empty or hold empty elements.
TEST(FindFilter, NeverLooksInTheCurrentDirectory) {
    TempDir cwd, empty;
    const std::string name = "libfwplanted.so";
    cwd.touch(name);
    ScopedCwd in(cwd.path());
    // Unset variables bring in the default directories, empty ones give a list of ":", and ":" in
    // both gives ":::". The last setting is a real directory without the file, so the search has a
    // place to look and still must fail.
    const std::optional<std::string> settings[] = {std::nullopt, std::string(""), std::string(":"),
                                                   empty.path().string()};
    for (const auto &setting : settings) {
        ScopedEnv libs("LD_LIBRARY_PATH", setting);
        ScopedEnv paths("PATH", setting);
        std::string found;
        EXPECT_EQ(find(name, found), 0);
        EXPECT_EQ(found, name); // unchanged
    }
}

TEST(FindFilter, PathThatDoesNotFitIsPassedOver) {
    TempDir shorter;
    std::string longer = shorter.path().string() + "/" + std::string(200, 'l');
    std::filesystem::create_directories(longer);
    const std::string name = "libfwfit.so";
    std::ofstream(longer + "/" + name) << "x";
    shorter.touch(name);
    const std::string expected = shorter.file(name);
    ScopedEnv libs("LD_LIBRARY_PATH", longer + ":" + shorter.path().string());
    ScopedEnv paths("PATH", std::nullopt);
    std::string found;
    // The size leaves room for exactly the shorter path and its terminator. The path in the longer
    // directory needs 201 more bytes, and although it is listed first, it must be skipped without
    // ending the search.
    const auto size = static_cast<int16_t>(expected.size() + 1);
    ASSERT_EQ(find(name, found, size), 1);
    EXPECT_EQ(found, expected);
    // One byte less and nothing fits: not found, buffer unchanged.
    EXPECT_EQ(find(name, found, static_cast<int16_t>(size - 1)), 0);
    EXPECT_EQ(found, name);
}

TEST(FindFilter, NothingFoundLeavesNameUnchanged) {
    TempDir a;
    ScopedEnv libs("LD_LIBRARY_PATH", a.path().string());
    ScopedEnv paths("PATH", a.path().string());
    std::string found;
    EXPECT_EQ(find("libfwnowhere.so", found), 0);
    EXPECT_EQ(found, "libfwnowhere.so");
    // This library does exist in the filter's own directory, so the zero size alone is what makes
    // the call fail.
    char name[] = "libvelt2.so";
    EXPECT_EQ(FindFilter(name, 0), 0);
    EXPECT_EQ(FindFilter(nullptr, 260), 0);
}

TEST(FindFilter, FoundLibraryLoadsWithItsPathInDllName) {
    TempDir dir;
    const std::string path = dir.file("libfwfound.so");
    // The copy has a name used nowhere else, so only the search through LD_LIBRARY_PATH can lead
    // to it.
    std::filesystem::copy_file(probe_path(), path);
    ScopedEnv libs("LD_LIBRARY_PATH", dir.path().string());
    char name[260] = "libfwfound.so";
    ASSERT_EQ(FindFilter(name, sizeof name), 1);
    // FindFilter has replaced the bare name with the full path in the same buffer, so the result
    // goes straight to the loader, which passes it on to the library's szDLLName.
    SharedLib *lib = UnxLoadSharedLib(name);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(UnxGetProcAddr(lib, "szDLLName"))), path);
    UnxFreeSharedLib(lib);
}

} // namespace
