// A root opened with open_root_reporting (the reader's side of ka-cfb check)
// reads every file, sound or damaged, exactly as a root opened with
// tavOpenStorage does, and its reports and sector uses never change what the
// reader gives; when memory runs out anywhere on the way, it fails or reads
// as ever and leaves nothing behind. (What the reports say is tested through
// the tool, tests/tools/ka-cfb/check_test.cc.)
#include "cfb_fixture.h"

#include "storage/tool_interface.h"
#include "support/alloc_sweep.h"

#include <gtest/gtest.h>

#include <map>

using namespace cfbtest;
using ka_test::FailingAllocation;

namespace {

// Keeps what it hears; its own memory may run out like anything else's.
class Recorder final : public ka::storage::FindingSink {
public:
    void found(const ka::storage::Finding &f) override { findings.push_back(f.what); }
    bool uses(const ka::storage::SectorUse &u) override {
        uses_.push_back(u.sector);
        return true;
    }
    std::vector<std::string> findings;
    std::vector<uint32_t> uses_;
};

// The summary of walking everything (cfb_fixture.h) from an ordinary root
// and from a reporting one.
struct Walks {
    std::string ordinary, reporting;
};
Walks walk_both(HTAV container) {
    Walks w{walk_everything(container), "no root"};
    Recorder sink;
    if (HTAV root = ka::storage::open_root_reporting(container, sink, nullptr)) {
        w.reporting = walk_root(root);
        tavCloseStorage(root);
    }
    return w;
}

} // namespace

TEST(StorageFindings, ReportingRootReadsAsEveryRootDoes) {
    struct Damage {
        const char *name;
        std::function<void(Cfb &)> patch;
    };
    const std::vector<Damage> damages = {
        {"sound", [](Cfb &) {}},
        {"stream_chain_loops", [](Cfb &f) { f.set_fat(3, 1); }},
        {"stream_chain_leaves", [](Cfb &f) { f.set_fat(1, 0x12345678); }},
        {"size_beyond_chain", [](Cfb &f) { f.set_u32(f.dir_offset(1) + 120, 1 << 20); }},
        {"chain_into_directory", [](Cfb &f) { f.set_fat(11, f.dirStart); }},
        {"name_length_over_64", [](Cfb &f) { f.set_u16(f.dir_offset(1) + 64, 0x4242); }},
        {"sibling_cycle", [](Cfb &f) { f.set_u32(f.dir_offset(4) + 72, 1); }},
        {"child_cycle", [](Cfb &f) { f.set_u32(f.dir_offset(3) + 76, 3); }},
        {"link_beyond_directory", [](Cfb &f) { f.set_u32(f.dir_offset(2) + 72, 77); }},
        {"directory_chain_loops", [](Cfb &f) { f.set_fat(f.dirStart, f.dirStart); }},
        {"mini_chain_loops", [](Cfb &f) { f.set_mini_fat(3, 1); }},
        {"mini_stream_chain_loops", [](Cfb &f) { f.set_fat(f.miniStreamStart, f.miniStreamStart); }},
        {"mini_fat_beyond_file", [](Cfb &f) { f.set_header(60, 90); }},
        {"cut_short", [](Cfb &f) { f.file.erase(f.file.end() - 700, f.file.end()); }},
        {"sector_shift_12", [](Cfb &f) { f.set_u16(30, 12); }},
    };
    std::vector<std::pair<std::string, Bytes>> files;
    for (const Damage &d : damages) {
        for (Layout layout : {Layout::DataFirst, Layout::DataLast}) {
            Cfb f = build(sample_tree(), 0, layout);
            d.patch(f);
            files.emplace_back(d.name, f.file);
        }
    }
    for (const char *dir : {"malformed", "boundary"})
        for (const std::string &path : data_files(KA_SOURCE_DIR "/tests/storage/data/" + std::string(dir)))
            files.emplace_back(path, read_file(path));
    for (const auto &[name, bytes] : files) {
        for (bool asFile : {false, true}) {
            Container c;
            asFile ? open_file(c, bytes) : open_memory(c, bytes);
            ASSERT_NE(c.h, nullptr);
            const Walks w = walk_both(c.h);
            EXPECT_EQ(w.reporting, w.ordinary) << name << (asFile ? " (file)" : " (memory)");
        }
    }
}

TEST(StorageFindings, RunningOutOfMemoryLeavesNothingBehind) {
    // Damage of every kind the reader reports, in one file: a stream chain
    // that loops, a name length over 64 hiding an entry, a mini chain that
    // loops.
    std::vector<Entry> tree = sample_tree();
    tree.push_back({"Hidden", 2, kNone, kNone, kNone, pattern(100, 4)});
    tree[4].right = 5;
    Cfb f = build(tree);
    f.set_fat(3, 1);
    f.set_u16(f.dir_offset(5) + 64, 0x4242);
    f.set_mini_fat(f.startSector[2] + 3, f.startSector[2] + 1);
    Container c;
    open_file(c, f.file);
    ASSERT_NE(c.h, nullptr);

    // What the streams read as (by index): room for everything is made
    // before memory starts to run out, so that only the library's requests
    // fail.
    struct Read {
        Bytes data;
        bool opened = false;
    };
    using Reads = std::map<uint32_t, Read>;
    const auto fresh_reads = [] {
        Reads r;
        for (uint32_t sid : {1u, 2u, 4u})
            r[sid].data.reserve(8192);
        return r;
    };
    const auto read_streams = [&](HTAV root, Reads &out) {
        ka::storage::trace_mini_stream(root);
        for (auto &[sid, read] : out) {
            if (HTAV s = ka::storage::open_stream_at(root, sid)) {
                read.opened = true;
                ka::storage::trace_stream(s, sid);
                uint8_t buf[1000];
                int32_t n;
                while ((n = tavRead(s, buf, sizeof buf)) > 0)
                    read.data.insert(read.data.end(), buf, buf + n);
                tavCloseStream(s);
            }
        }
        ka::storage::walk_children(root, 3, [](uint32_t, const ka::storage::DirEntry &, std::u16string_view) {});
    };
    Reads reference = fresh_reads();
    {
        Recorder sink;
        HTAV root = ka::storage::open_root_reporting(c.h, sink, nullptr);
        ASSERT_NE(root, nullptr);
        read_streams(root, reference);
        tavCloseStorage(root);
        ASSERT_FALSE(sink.findings.empty());
    }
    for (const auto &[sid, read] : reference)
        ASSERT_TRUE(read.opened) << sid;
    for (bool persistent : {false, true}) {
        const uint64_t runs = ka_test::sweep_allocations([&](uint64_t n) {
            Reads got = fresh_reads();
            bool struck;
            {
                Recorder sink;
                FailingAllocation failing(n, persistent);
                if (HTAV root = ka::storage::open_root_reporting(c.h, sink, nullptr)) {
                    read_streams(root, got);
                    tavCloseStorage(root);
                }
                struck = FailingAllocation::struck();
            }
            // A stream that opened reads as it does with memory to spare.
            for (const auto &[sid, read] : got) {
                if (read.opened) {
                    EXPECT_EQ(read.data, reference.at(sid).data) << "request " << n << ", entry " << sid;
                }
            }
            return struck;
        });
        EXPECT_GT(runs, 10u);
    }
}
