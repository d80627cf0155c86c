// The filter used from several threads at once, the way a host that converts
// several pictures in parallel uses it: one copy of the library loaded with
// dlopen, a setup record for every thread, inputs by name, from movable
// blocks (one block read by every thread) and through the host's routine,
// and every output compared with the picture pixel for pixel. The loader is
// driven from several threads as well, on the output library and on the
// filter itself. Run under ThreadSanitizer in CI.
#include "filter/filter_fixture.h"
#include "support/import_host.h"
#include "support/text_hook.h"

#include "support/in_threads.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using ka_test::Import;
using ka_test::Library;
using ka_test::TextHook;

const std::string kLibDir = KA_LIB_DIR;
constexpr int kThreads = 8;

// A picture with its XBM text and the PBM file the output library makes of
// it (rows from the top, leftmost pixel in the high bit, 1 black, the bits
// past the width zero).
struct Picture {
    int width, height;
    std::string xbm, pbm;
};

Picture make_picture(int width, int height, uint32_t seed) {
    Picture p{width, height, {}, {}};
    const int row_bytes = (width + 7) / 8;
    const unsigned tail = static_cast<unsigned>(width) & 7u;
    const uint8_t last_mask = tail ? static_cast<uint8_t>(0xFF00u >> tail) : 0xFF;
    p.xbm = "#define p_width " + std::to_string(width) + "\n#define p_height " + std::to_string(height) +
            "\nstatic char p_bits[] = {\n";
    p.pbm = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    uint32_t x = seed * 2654435761u + 1;
    char hex[8];
    for (int r = 0; r < height; ++r) {
        for (int b = 0; b < row_bytes; ++b) {
            x = x * 1103515245u + 12345;
            const auto v = static_cast<uint8_t>(x >> 16);
            std::snprintf(hex, sizeof hex, "0x%02x,", v);
            p.xbm += hex;
            uint8_t reversed = 0;
            for (int i = 0; i < 8; ++i)
                reversed = static_cast<uint8_t>(reversed | (((v >> i) & 1u) << (7 - i)));
            p.pbm += static_cast<char>(b + 1 == row_bytes ? reversed & last_mask : reversed);
        }
        p.xbm += "\n";
    }
    p.xbm += "};\n";
    return p;
}

mode_t file_mode(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// The pictures every thread imports, each as a file and as a movable block
// shared by all threads (locked once here, as a host locks a block to fill
// it, and only read by the imports).
class Pictures {
public:
    Pictures(const Library &lib, const ka_test::TempDir &dir) : lib_(lib) {
        const int sizes[][2] = {{13, 9}, {64, 40}, {77, 3}, {1, 1}, {200, 25}};
        for (size_t i = 0; i < std::size(sizes); ++i) {
            pictures_.push_back(make_picture(sizes[i][0], sizes[i][1], static_cast<uint32_t>(i)));
            const std::string &text = pictures_.back().xbm;
            files_.push_back(dir.file("in" + std::to_string(i) + ".xbm"));
            std::ofstream(files_.back(), std::ios::binary) << text;
            HGLOBAL b = lib.alloc(0x42, static_cast<uint32_t>(text.size() + 1));
            char *data = static_cast<char *>(lib.lock(b));
            std::memcpy(data, text.data(), text.size());
            data[text.size()] = '\xff';
            blocks_.push_back(b);
        }
    }
    ~Pictures() {
        for (HGLOBAL b : blocks_)
            lib_.free_block(b);
    }
    size_t size() const { return pictures_.size(); }
    const Picture &operator[](size_t i) const { return pictures_[i]; }
    const std::string &file(size_t i) const { return files_[i]; }
    HGLOBAL block(size_t i) const { return blocks_[i]; }

private:
    const Library &lib_;
    std::vector<Picture> pictures_;
    std::vector<std::string> files_;
    std::vector<HGLOBAL> blocks_;
};

// The loader's entries of the library a host loaded.
struct Loader {
    SharedLib *(*load)(const char *);
    void *(*proc)(SharedLib *, const char *);
    void (*release)(SharedLib *);
    int32_t (*find)(char *, int16_t);

    explicit Loader(const Library &lib)
        : load(reinterpret_cast<decltype(load)>(lib.symbol("UnxLoadSharedLib"))),
          proc(reinterpret_cast<decltype(proc)>(lib.symbol("UnxGetProcAddr"))),
          release(reinterpret_cast<decltype(release)>(lib.symbol("UnxFreeSharedLib"))),
          find(reinterpret_cast<decltype(find)>(lib.symbol("FindFilter"))) {}
    bool ok() const { return load && proc && release && find; }
};

// A host that loaded the filter and reaches its loader.
class HostLoader : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.ok());
        ASSERT_TRUE(loader.ok());
    }
    Library host{kLibDir};
    Loader loader{host};
};

enum class Input { file, block, host_routine };

// Runs one thread's imports: every picture through every kind of input,
// into PBM, PNG and trace outputs of the thread's own.
void import_all(const Library &lib, const Pictures &pictures, const ka_test::TempDir &dir, int thread) {
    int round = 0;
    for (Input input : {Input::file, Input::block, Input::host_routine}) {
        for (size_t i = 0; i < pictures.size(); ++i, ++round) {
            SCOPED_TRACE("thread " + std::to_string(thread) + " picture " + std::to_string(i) + " input " +
                         std::to_string(static_cast<int>(input)));
            static const char *const kinds[] = {"pbm", "png", "trace"};
            const std::string kind = kinds[round % 3];
            const std::string out = dir.file("t" + std::to_string(thread) + "-" + std::to_string(round) + "." + kind);
            Import imp(lib);
            TextHook hook(pictures[i].xbm);
            std::string name = pictures.file(i);
            if (input == Input::block) {
                imp.host.hInputData = pictures.block(i);
                name.clear();
            } else if (input == Input::host_routine) {
                imp.set_host_io(&TextHook::hook, &hook);
            }
            ASSERT_EQ(imp.run(name, out), 0u);
            for (const auto &call : imp.status.calls)
                EXPECT_NE(call.kind, STATUS_ERROR) << "code " << call.code;
            const std::vector<uint32_t> percents = imp.status.percents();
            EXPECT_EQ(percents.size(), static_cast<size_t>(pictures[i].height)) << "one report a row";
            EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
            const std::string written = ka_test::read_text(out);
            if (kind == "pbm")
                EXPECT_EQ(written, pictures[i].pbm);
            else if (kind == "png")
                EXPECT_EQ(written.substr(1, 3), "PNG");
            else
                EXPECT_NE(written.find("gdsfVdcExtent 0,0," + std::to_string(pictures[i].width) + "," +
                                       std::to_string(pictures[i].height) + "\n"),
                          std::string::npos);
            EXPECT_EQ(file_mode(out), 0644u) << "the outputs get the permissions of any new file";
        }
    }
}

TEST(ConcurrentImports, SeparateSetupRecordsInSeveralThreads) {
    Library lib(kLibDir);
    ASSERT_TRUE(lib.ok());
    ka_test::TempDir dir;
    const mode_t old_mask = umask(022);
    {
        const Pictures pictures(lib, dir);
        ka_test::in_threads(kThreads, [&](int t) { import_all(lib, pictures, dir, t); });
    }
    EXPECT_EQ(umask(old_mask), 022u) << "an import changed the process's file creation mask";
}

// Output sessions opened and closed in several threads at once: every close
// releases a library record, whose release makes the output library look
// through its sessions while other threads are opening theirs.
TEST(ConcurrentSessions, OpenAndCloseInSeveralThreads) {
    Library lib(kLibDir);
    ASSERT_TRUE(lib.ok());
    auto open = reinterpret_cast<GdsfSession *(*)(SharedLib *)>(lib.symbol("OpenGDSF"));
    auto close = reinterpret_cast<int32_t (*)(GdsfSession *)>(lib.symbol("CloseGDSF"));
    ASSERT_TRUE(open && close);
    ka_test::in_threads(kThreads, [&](int) {
        for (int round = 0; round < 100; ++round) {
            GdsfSession *g = open(nullptr);
            ASSERT_NE(g, nullptr);
            ASSERT_NE(g->lpTable, nullptr);
            EXPECT_EQ(close(g), 0);
        }
    });
}

// The filter links its record into a new session in its own thread, between
// C_OpenCGI and C_GetGDSFAddr, while the release of another record in
// another thread makes the output library look through its sessions. The
// two threads wait for each other through relaxed flags, which order
// nothing: a release that read the word being linked is a race that
// ThreadSanitizer reports every time.
TEST_F(HostLoader, ReleaseInOneThreadWhileAnotherLinksItsSession) {
    auto [load, proc, release, find] = loader;
    SharedLib *mine = load((kLibDir + "/libvelt2.so").c_str());
    SharedLib *other = load((kLibDir + "/libvelt2.so").c_str());
    ASSERT_TRUE(mine && other);
    auto open = reinterpret_cast<void *(*)(intptr_t)>(proc(mine, "C_OpenCGI"));
    auto table = reinterpret_cast<GdsfProc *(*)(void *)>(proc(mine, "C_GetGDSFAddr"));
    ASSERT_TRUE(open && table);
    auto link = [](void *session, SharedLib *lib) { **static_cast<SharedLib ***>(session) = lib; };

    void *theirs = open(0);
    ASSERT_NE(theirs, nullptr);
    link(theirs, other);
    ASSERT_NE(table(theirs), nullptr);

    std::atomic<int> step{0};
    std::thread linking([&] {
        void *session = open(0);
        step.store(1, std::memory_order_relaxed);
        while (step.load(std::memory_order_relaxed) != 2)
            std::this_thread::yield();
        ASSERT_NE(session, nullptr);
        link(session, mine);
        GdsfProc *slots = table(session);
        ASSERT_NE(slots, nullptr) << "the release closed a session of another record";
        auto close = reinterpret_cast<int32_t (*)(void *)>(reinterpret_cast<void (*)(void)>(slots[GDSF_CLOSE_SESSION]));
        EXPECT_EQ(close(session), 0);
    });
    while (step.load(std::memory_order_relaxed) != 1)
        std::this_thread::yield();
    release(other); // closes the session bound to it
    step.store(2, std::memory_order_relaxed);
    linking.join();
    EXPECT_EQ(table(theirs), nullptr) << "a session bound to a released record stays open";
    release(mine);
}

// The information query from several threads, on files, on one shared block
// and through host routines of their own.
TEST(ConcurrentFileInfo, EveryKindOfInputInSeveralThreads) {
    Library lib(kLibDir);
    ASSERT_TRUE(lib.ok());
    ka_test::TempDir dir;
    const Pictures pictures(lib, dir);
    auto info_of = lib.entry<uint32_t (*)(char *, FileInfo *, void *, TavHookProc)>("GetFileInfo");
    ASSERT_NE(info_of, nullptr);
    ka_test::in_threads(kThreads, [&](int) {
        for (int round = 0; round < 20; ++round) {
            const size_t i = static_cast<size_t>(round) % pictures.size();
            FileInfo info{};
            info.cbSize = sizeof info;
            TextHook hook(pictures[i].xbm);
            std::string name = pictures.file(i);
            char empty[1] = {'\0'};
            uint32_t r = 0;
            if (round % 3 == 0)
                r = info_of(name.data(), &info, nullptr, nullptr);
            else if (round % 3 == 1)
                r = info_of(empty, &info, pictures.block(i), nullptr);
            else
                r = info_of(empty, &info, &hook, &TextHook::hook);
            ASSERT_EQ(r, 0u) << round;
            EXPECT_EQ(info.nWidth, pictures[i].width);
            EXPECT_EQ(info.nHeight, pictures[i].height);
            EXPECT_EQ(info.dwValid, 0xCu);
        }
    });
}

// Libraries of the framework's kind loaded, searched for and freed from
// several threads, each record its own: the output library by two spellings
// of its path, and the filter itself (its own name buffer is then written
// by every load). Every load writes the loaded library's name buffer, so it
// ends up with one of the paths whole, never a mixture of them.
TEST_F(HostLoader, RecordsOfOneLibraryInSeveralThreadsAtOnce) {
    auto [load, proc, release, find] = loader;
    const std::array<std::string, 2> output_paths = {kLibDir + "/libvelt2.so", kLibDir + "/./libvelt2.so"};
    const std::array<std::string, 2> filter_paths = {kLibDir + "/libka_xbm2.so", kLibDir + "/./libka_xbm2.so"};
    // The output library's own table, fetched the way a host does, keeps it
    // loaded and shows its name buffer afterwards.
    void *output = dlopen(output_paths[0].c_str(), RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(output, nullptr) << dlerror();
    SharedLib output_table{};
    reinterpret_cast<FltLoadPointersProc>(dlsym(output, "fltLoadPointers"))(&output_table);

    ka_test::in_threads(kThreads, [&](int t) {
        for (int round = 0; round < 25; ++round) {
            const std::string &path = (round + t) % 2 ? output_paths[t % 2] : filter_paths[t % 2];
            SharedLib *lib = load(path.c_str());
            ASSERT_NE(lib, nullptr) << path;
            EXPECT_NE(proc(lib, "szDLLName"), nullptr);
            char name[260] = "libvelt2.so";
            EXPECT_EQ(find(name, sizeof name), 1);
            EXPECT_EQ(std::string(name), output_paths[0]);
            release(lib);
        }
    });

    const std::string output_name = static_cast<const char *>(proc(&output_table, "szDLLName"));
    EXPECT_TRUE(output_name == output_paths[0] || output_name == output_paths[1]) << output_name;
    const std::string filter_name = host.entry<const char *>("szDLLName");
    EXPECT_TRUE(filter_name == filter_paths[0] || filter_name == filter_paths[1]) << filter_name;
    dlclose(output);
}

} // namespace
