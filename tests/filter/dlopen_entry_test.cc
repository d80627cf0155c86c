// libka_xbm2.so loaded the way a framework host loads it: by path with
// dlopen, with nothing linked in advance, its entry table fetched through
// fltLoadPointers and its entries called by row name.
#include <ka_xbm2/ka_xbm2.h>

#include "filter_fixture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace {

const std::string kLibDir = KA_LIB_DIR;

// Every test gets its own handle and its own filled table. RTLD_LOCAL keeps the library's symbols
// out of the global scope, so the tests reach them only through handle_ or the rows of lib_.
class DlopenHost : public testing::Test {
protected:
    // The test sets hLib itself because fltLoadPointers fills in only the row count and the row
    // pointer. A fatal assertion here skips the test body, but TearDown still runs, which is why
    // TearDown checks handle_ for null.
    void SetUp() override {
        handle_ = dlopen((kLibDir + "/libka_xbm2.so").c_str(), RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        auto load = reinterpret_cast<FltLoadPointersProc>(dlsym(handle_, "fltLoadPointers"));
        ASSERT_NE(load, nullptr);
        lib_.hLib = handle_;
        load(&lib_);
        ASSERT_EQ(lib_.nEntries, 8);
    }
    void TearDown() override {
        if (handle_)
            dlclose(handle_);
    }

    // Walks the rows in order and returns the entry of the first exact, case-sensitive name match,
    // or null if there is none. The names are row names, not symbols: "CreateSetup" yields the
    // address of xCreateSetup.
    void *entry(const char *name) const {
        for (int i = 0; i < lib_.nEntries; ++i)
            if (std::strcmp(lib_.lpEntries[i].lpszName, name) == 0)
                return lib_.lpEntries[i].lpEntry;
        return nullptr;
    }

    void *handle_ = nullptr;
    SharedLib lib_{};
};

TEST_F(DlopenHost, RowsPointAtTheExportedEntries) {
    // Row name and exported symbol differ in five of the eight rows, so a host that passed row
    // names to dlsym would not get the same addresses. The ids run in step with the index, from
    // 1001 for row 0 to 1008 for row 7.
    const struct {
        const char *row, *symbol;
        int32_t id;
    } rows[] = {{"ImportFile", "ImportFile", 1001},      {"CreateSetup", "xCreateSetup", 1002},
                {"DestroySetup", "xDestroySetup", 1003}, {"EditSetup", "xEditSetup", 1004},
                {"EscapeSetup", "xEscapeSetup", 1005},   {"TAVGetFilterVersion", "TAVGetFilterVersion", 1006},
                {"GetFileInfo", "GetFileInfo", 1007},    {"szDLLName", "import_szDLLName", 1008}};
    EXPECT_EQ(lib_.hLib, handle_);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(rows[i].row);
        EXPECT_STREQ(lib_.lpEntries[i].lpszName, rows[i].row);
        EXPECT_EQ(lib_.lpEntries[i].nId, rows[i].id);
        EXPECT_EQ(lib_.lpEntries[i].lpEntry, dlsym(handle_, rows[i].symbol));
    }
}

TEST_F(DlopenHost, SetupLifeCycleThroughTheTable) {
    // The table holds plain void pointers, so nothing checks these signatures. Each cast has to
    // match the real entry exactly, or the call is undefined.
    auto create = reinterpret_cast<HGLOBAL (*)(void)>(entry("CreateSetup"));
    auto escape =
        reinterpret_cast<int32_t (*)(HGLOBAL, uint32_t, uint32_t, void *, void *, int32_t)>(entry("EscapeSetup"));
    auto destroy = reinterpret_cast<int32_t (*)(HGLOBAL)>(entry("DestroySetup"));
    auto version = reinterpret_cast<uint32_t (*)(void)>(entry("TAVGetFilterVersion"));
    // GlobalLock has no row in the table, so it has to come from dlsym.
    auto lock = reinterpret_cast<void *(*)(HGLOBAL)>(dlsym(handle_, "GlobalLock"));
    ASSERT_TRUE(create && escape && destroy && version && lock);

    EXPECT_EQ(version(), 0x08000004u);
    HGLOBAL setup = create();
    ASSERT_NE(setup, nullptr);
    int64_t value = -42;
    EXPECT_EQ(escape(setup, 82, 8, &value, nullptr, 0), 0);
    // The setup value is a handle, and the record's address comes from locking it. The record has
    // to be read before destroy is called on the handle.
    const auto *record = static_cast<const FilterSetup *>(lock(setup));
    EXPECT_EQ(record->dwMagic, FILTER_SETUP_MAGIC);
    EXPECT_STREQ(record->szSetupName, "kaxbm.0");
    EXPECT_EQ(record->options.lEscapeValue, -42);
    EXPECT_EQ(destroy(setup), 0);
    EXPECT_EQ(destroy(nullptr), -7);
}

TEST_F(DlopenHost, DataItemsAndTheNameBuffer) {
    auto *dll_name = static_cast<char *>(entry("szDLLName"));
    ASSERT_NE(dll_name, nullptr);
    // This row leads to a data buffer rather than a function, so the entry pointer is used
    // directly as text.
    EXPECT_EQ(dll_name, dlsym(handle_, "import_szDLLName"));
    auto *filter_name = static_cast<const char *>(dlsym(handle_, "szTA_Filter"));
    ASSERT_NE(filter_name, nullptr);
    EXPECT_STREQ(filter_name, "kaxbm");
    // dlsym returns the address of the symbol. For the array szTA_Filter that is already the text,
    // but version is a pointer variable, so it takes one more dereference to reach the characters.
    // Adding 1 then steps over the terminator of the empty string in front of the marker.
    auto *version_text = static_cast<const char *const *>(dlsym(handle_, "version"));
    ASSERT_NE(version_text, nullptr);
    EXPECT_STREQ(*version_text + 1, "ZEB_VER=8.5.8.210.2512230113");
}

TEST_F(DlopenHost, PlatformLibrariesComeFromTheLibraryDirectory) {
    for (const char *name : {"libquen.so", "libdrosk.so"}) {
        // RTLD_NOLOAD loads nothing and returns a handle only if the library is already in the
        // process. It still takes a reference, which the dlclose at the end of the loop gives
        // back.
        void *platform = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
        ASSERT_NE(platform, nullptr) << name << " was not loaded with the filter";
        Dl_info info{};
        // dladdr maps an address back to the file it was loaded from, so each library needs one
        // symbol that it defines.
        void *sym = dlsym(platform, std::strcmp(name, "libquen.so") == 0 ? "UTGetGlobalOption" : "DRGetCoreVersion");
        ASSERT_TRUE(sym && dladdr(sym, &info));
        EXPECT_EQ(std::string(info.dli_fname), kLibDir + "/" + name);
        dlclose(platform);
    }
}

// A copy of the library in a directory of its own, loaded by path, looks
// for a file in that directory first. When that directory and the name
// together exceed 1023 characters the own-directory probe is not made at
// all: it must not fall back to a parent directory of the library (what a
// path cut to 1023 characters before looking for its last "/" gives).
TEST(DlopenCopy, OwnDirectoryProbeNeverLandsInAParentDirectory) {
    ka_test::TempDir root, nowhere;
    ka_test::ScopedEnv libs("LD_LIBRARY_PATH", nowhere.path().string());
    ka_test::ScopedEnv paths("PATH", nowhere.path().string());
    // The original first, so that the copy's platform libraries are the
    // ones already loaded from the library directory.
    void *original = dlopen((kLibDir + "/libka_xbm2.so").c_str(), RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(original, nullptr) << dlerror();

    // Each step adds 101 characters, so from a shorter root parent ends between 880 and 980. The
    // long directory adds 201 more and so exceeds 1023, while parent plus "/libfwdeep.so" stays at
    // 993 or less. A probe that wrongly fell back to parent would therefore fit and find the file
    // there.
    std::string parent = root.path().string();
    while (parent.size() < 880)
        parent += "/" + std::string(100, 'p');
    const struct {
        const char *what;
        std::string dir;
        bool found;
    } cases[] = {
        {"short own directory", root.file("lib"), true},
        {"own directory too long", parent + "/" + std::string(200, 'o'), false},
    };
    const std::string name = "libfwdeep.so";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // For the long case this also creates parent, where the second file below is placed.
        std::filesystem::create_directories(c.dir);
        const std::string copy = c.dir + "/libka_xbm2.so";
        std::filesystem::copy_file(kLibDir + "/libka_xbm2.so", copy);
        std::ofstream(c.dir + "/" + name) << "x";
        std::ofstream(parent + "/" + name) << "x";
        void *handle = dlopen(copy.c_str(), RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        auto find = reinterpret_cast<int32_t (*)(char *, int16_t)>(dlsym(handle, "FindFilter"));
        ASSERT_NE(find, nullptr);
        // The buffer carries the name in and the path out. At 4096 bytes it holds even the longest
        // path built here and its size still fits int16_t, so lack of room cannot explain a miss.
        std::vector<char> buffer(4096);
        std::memcpy(buffer.data(), name.c_str(), name.size() + 1);
        EXPECT_EQ(find(buffer.data(), static_cast<int16_t>(buffer.size())), c.found ? 1 : 0);
        EXPECT_EQ(std::string(buffer.data()), c.found ? c.dir + "/" + name : name);
        dlclose(handle);
    }
    dlclose(original);
}

} // namespace
