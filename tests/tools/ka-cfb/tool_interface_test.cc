// What ka-cfb reaches through storage/tool_interface.h: entries created
// under UTF-16 names with their class ids, state bits and times, read back
// by the walk with the names as the file holds them, and opened by index;
// names told apart as the library tells them, 8-bit and UTF-16 alike; and
// every one of those calls when memory runs out.
#include "storage/cfb_fixture.h"
#include "storage/tool_interface.h"
#include "support/alloc_sweep.h"

#include "ka_xbm2/ka_xbm2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

using ka::storage::DirEntry;
using ka::storage::EntryFields;
using ka_test::FailingAllocation;

EntryFields Fields(uint8_t seed) {
    EntryFields f{};
    for (int i = 0; i < 16; ++i)
        f.clsid[i] = static_cast<uint8_t>(seed + i);
    f.stateBits = 0x80000000u | seed;
    f.creationTime = 0x01D9000000000000ull + seed;
    f.modifiedTime = 0xFFFFFFFFFFFFFFFFull - seed;
    return f;
}

bool Same(const EntryFields &a, const EntryFields &b) {
    return std::memcmp(a.clsid, b.clsid, sizeof a.clsid) == 0 && a.stateBits == b.stateBits &&
           a.creationTime == b.creationTime && a.modifiedTime == b.modifiedTime;
}

const EntryFields kFields2 = Fields(2);
const EntryFields kFields4 = Fields(4);

const std::u16string kLong = u"\U0001F600abcdefghijklmnopqrstuvwxyz012"; // 31 units: a pair and 29 more

// What a written file is to hold, by path ("" the root).
struct Want {
    uint8_t type;
    EntryFields fields;
    std::string data;
};
using Tree = std::map<std::u16string, Want>;

// The file that WriteFile writes: 8-bit and UTF-16 names side by side,
// fields on the root, a storage and two streams. Made before any memory
// request is made to fail.
const std::u16string kStorage = u"\u4840\u3F3F";
const std::u16string kDeep = kStorage + u"/" + kLong;
const Tree kTree = {
    {u"", {ka::storage::kTypeRoot, Fields(1), ""}},
    {u"Plain", {ka::storage::kTypeStream, EntryFields{}, "narrow"}},
    {u"caf\u00E9", {ka::storage::kTypeStream, Fields(2), std::string(5000, 'w')}},
    {kStorage, {ka::storage::kTypeStorage, Fields(3), ""}},
    {kDeep, {ka::storage::kTypeStream, Fields(4), "deep"}},
};

// Writes kTree through the interface, asking for no memory itself. False
// at the first call that fails; made[i] tells which of kTree's entries (in
// its order) were created whole.
bool WriteFile(HTAV container, bool (&made)[5]) {
    std::fill(std::begin(made), std::end(made), false);
    const auto want = [](const std::u16string &path) -> const Want & { return kTree.find(path)->second; };
    HTAV root = tavCreateStorage(container, nullptr, CFB_ROOT_NAME);
    if (!root)
        return false;
    bool ok = made[0] = ka::storage::set_entry_fields(root, want(u"").fields);
    const auto stream = [&](bool &done, HTAV s, const Want &w, bool fields) {
        if (!s)
            return false;
        const bool set = !fields || ka::storage::set_entry_fields(s, w.fields);
        const auto n = static_cast<int32_t>(w.data.size());
        const bool wrote = tavWrite(s, w.data.data(), n) == n;
        tavCloseStream(s);
        return done = set && wrote;
    };
    ok = ok && stream(made[1], tavCreateStream(root, "Plain"), want(u"Plain"), false);
    ok = ok && stream(made[2], ka::storage::create_stream_wide(root, u"caf\u00E9"), want(u"caf\u00E9"), true);
    HTAV sub = ok ? ka::storage::create_storage_wide(container, root, kStorage) : nullptr;
    ok = sub && (made[3] = ka::storage::set_entry_fields(sub, want(kStorage).fields));
    ok = ok && stream(made[4], ka::storage::create_stream_wide(sub, kLong), want(kDeep), true);
    if (sub && tavCloseStorage(sub) != 0)
        ok = false;
    if (tavCloseStorage(root) != 0)
        ok = false;
    return ok;
}

// kTree's entries that WriteFile made.
Tree Made(const bool (&made)[5]) {
    Tree t;
    size_t i = 0;
    for (const auto &[path, w] : kTree)
        if (made[i++])
            t[path] = w;
    return t;
}

// Everything the walk gives below a storage, by path, with its data.
void Collect(HTAV storage, const std::u16string &prefix, Tree &out) {
    std::map<uint32_t, std::pair<std::u16string, DirEntry>> children;
    ASSERT_TRUE(ka::storage::walk_storage_wide(storage, [&](uint32_t sid, const DirEntry &e, std::u16string_view name) {
        children[sid] = {std::u16string(name), e};
    }));
    for (const auto &[sid, child] : children) {
        const std::u16string path = prefix + child.first;
        Want w{child.second.type, ka::storage::fields_of(child.second), ""};
        if (child.second.type == ka::storage::kTypeStream) {
            HTAV s = ka::storage::open_stream_at(storage, sid);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(ka::storage::open_storage_at(storage, sid), nullptr); // not a storage
            const cfbtest::Bytes data = cfbtest::read_all(s);
            w.data.assign(data.begin(), data.end());
            tavCloseStream(s);
        } else {
            HTAV sub = ka::storage::open_storage_at(storage, sid);
            ASSERT_NE(sub, nullptr);
            EXPECT_EQ(ka::storage::open_stream_at(storage, sid), nullptr); // not a stream
            Collect(sub, path + u"/", out);
            tavCloseStorage(sub);
        }
        out[path] = w;
    }
}

Tree ReadBack(const std::string &path) {
    Tree got;
    std::string name = path;
    HTAV file = tavOpen(name.data(), nullptr, TAV_READ);
    HTAV root = file ? tavOpenStorage(file, CFB_ROOT_NAME) : nullptr;
    EXPECT_NE(root, nullptr);
    if (root) {
        uint32_t sid;
        DirEntry e;
        std::u16string rootName;
        EXPECT_TRUE(ka::storage::root_entry(root, sid, e, rootName));
        EXPECT_EQ(sid, 0u);
        EXPECT_EQ(rootName, u"Root Entry");
        got[u""] = {e.type, ka::storage::fields_of(e), ""};
        Collect(root, u"", got);
        tavCloseStorage(root);
    }
    if (file)
        tavClose(file);
    return got;
}

void ExpectSame(const Tree &want, const Tree &got) {
    ASSERT_EQ(want.size(), got.size());
    for (const auto &[path, w] : want) {
        auto it = got.find(path);
        ASSERT_NE(it, got.end()) << std::string(path.begin(), path.end());
        EXPECT_EQ(it->second.type, w.type);
        EXPECT_TRUE(Same(it->second.fields, w.fields)) << std::string(path.begin(), path.end());
        EXPECT_EQ(it->second.data, w.data);
    }
}

} // namespace

TEST(ToolInterface, WideNamesAndFieldsReadBackAsWritten) {
    ka_test::TempDir dir("ka_tool_interface");
    const std::string path = dir.file("t.cfb");
    std::string name = path;
    HTAV container = tavOpen(name.data(), nullptr, TAV_WRITE);
    ASSERT_NE(container, nullptr);
    bool made[5];
    ASSERT_TRUE(WriteFile(container, made));
    tavClose(container);
    ExpectSame(kTree, ReadBack(path));
}

TEST(ToolInterface, NamesAreRefusedAsTheLibraryComparesThem) {
    ka_test::TempDir dir("ka_tool_interface");
    std::string name = dir.file("t.cfb");
    HTAV container = tavOpen(name.data(), nullptr, TAV_WRITE);
    HTAV root = tavCreateStorage(container, nullptr, CFB_ROOT_NAME);
    ASSERT_NE(root, nullptr);
    HTAV taken = tavCreateStream(root, "caf\xE9"); // the 8-bit name's units: c a f U+00E9
    ASSERT_NE(taken, nullptr);
    tavCloseStream(taken);
    HTAV wide = ka::storage::create_stream_wide(root, u"\u4840A");
    ASSERT_NE(wide, nullptr);
    tavCloseStream(wide);
    const struct {
        std::u16string name;
        bool accepted;
    } cases[] = {
        {u"CAF\u00E9", false},               // an 8-bit sibling with ASCII letters in another case
        {u"caf\u00C9", true},                // only ASCII letters fold
        {u"\u4840a", false},                 // a UTF-16 sibling, ASCII letter folded
        {u"\u4240A", true},                  // same low bytes, other units: another name
        {kLong, true},                       // 31 units
        {kLong + u"x", false},               // 32
        {std::u16string(u"a\0b", 3), false}, // a zero unit would end the name
    };
    for (const auto &c : cases) {
        HTAV s = ka::storage::create_stream_wide(root, c.name);
        EXPECT_EQ(s != nullptr, c.accepted) << std::string(c.name.begin(), c.name.end());
        if (s)
            tavCloseStream(s);
    }
    // Fields are set only on what is being built: the container is none.
    EXPECT_FALSE(ka::storage::set_entry_fields(container, Fields(1)));
    EXPECT_FALSE(ka::storage::set_entry_fields(nullptr, Fields(1)));
    EXPECT_EQ(tavCloseStorage(root), 0);
    tavClose(container);
}

TEST(ToolInterface, TheRootIsTheEntryTheOpenTook) {
    // The root open takes the first entry in the search's order that has
    // the name asked for or the root's type: here entry 0, a storage under
    // the root's name, before entry 1, which has the root's type under
    // another name. root_entry gives the same entry, whose children the
    // root storage opens.
    const cfbtest::Bytes data = cfbtest::pattern(100);
    std::vector<cfbtest::Entry> entries(4);
    entries[0] = {"Root Entry", 1, cfbtest::kNone, 1, 2, {}};
    entries[1] = {"Other", 5, cfbtest::kNone, cfbtest::kNone, 3, {}};
    entries[2] = {"under root", 2, cfbtest::kNone, cfbtest::kNone, cfbtest::kNone, data};
    entries[3] = {"under other", 2, cfbtest::kNone, cfbtest::kNone, cfbtest::kNone, data};
    std::string path = cfbtest::temp_file(cfbtest::build(entries).file);
    HTAV file = tavOpen(path.data(), nullptr, TAV_READ);
    HTAV root = tavOpenStorage(file, CFB_ROOT_NAME);
    ASSERT_NE(root, nullptr);
    uint32_t sid = cfbtest::kNone;
    DirEntry e;
    std::u16string name;
    EXPECT_TRUE(ka::storage::root_entry(root, sid, e, name));
    EXPECT_EQ(sid, 0u);
    EXPECT_EQ(name, u"Root Entry");
    std::vector<uint32_t> children;
    ka::storage::walk_children(
        root, sid, [&](uint32_t child, const DirEntry &, std::u16string_view) { children.push_back(child); });
    EXPECT_EQ(children, std::vector<uint32_t>{2});
    HTAV s = tavOpenStream(root, "under root");
    EXPECT_NE(s, nullptr);
    tavCloseStream(s);
    tavCloseStorage(root);
    tavClose(file);
    unlink(path.c_str());
}

// Every memory request of a whole write and read through the interface
// failing in turn: a call that meets it fails (or finds its way around it),
// the root's close reports success only for a file that holds every entry
// whose creation succeeded, with its fields and data, and nothing leaks.
TEST(ToolInterface, WritingWhenMemoryRunsOut) {
    for (bool persistent : {false, true}) {
        const uint64_t runs = ka_test::sweep_allocations([&](uint64_t n) {
            ka_test::TempDir dir("ka_tool_interface");
            std::string name = dir.file("t.cfb");
            bool made[5], whole, struck;
            {
                FailingAllocation fail(n, persistent);
                HTAV container = tavOpen(name.data(), nullptr, TAV_WRITE);
                whole = container && WriteFile(container, made);
                if (container)
                    tavClose(container);
                struck = FailingAllocation::struck();
            }
            EXPECT_TRUE(whole || struck) << n;
            if (whole)
                ExpectSame(Made(made), ReadBack(name));
            return struck;
        });
        EXPECT_GT(runs, 0u);
    }
}

TEST(ToolInterface, ReadingWhenMemoryRunsOut) {
    ka_test::TempDir dir("ka_tool_interface");
    std::string name = dir.file("t.cfb");
    HTAV container = tavOpen(name.data(), nullptr, TAV_WRITE);
    bool made[5];
    ASSERT_TRUE(WriteFile(container, made));
    tavClose(container);
    for (bool persistent : {false, true}) {
        const uint64_t runs = ka_test::sweep_allocations([&](uint64_t n) {
            HTAV file = tavOpen(name.data(), nullptr, TAV_READ);
            HTAV root = tavOpenStorage(file, CFB_ROOT_NAME);
            EXPECT_NE(root, nullptr);
            bool struck;
            size_t found = 0;
            {
                FailingAllocation fail(n, persistent);
                uint32_t sid;
                DirEntry e;
                std::u16string rootName;
                if (ka::storage::root_entry(root, sid, e, rootName)) {
                    EXPECT_EQ(rootName, u"Root Entry") << n;
                }
                // One reference captured: the visitor fits in the function
                // object without a memory request of the test's own.
                struct {
                    uint32_t sids[4], types[4];
                    size_t count = 0;
                } kids;
                ka::storage::walk_storage_wide(root,
                                               [&kids](uint32_t child, const DirEntry &entry, std::u16string_view) {
                                                   if (kids.count < 4) {
                                                       kids.sids[kids.count] = child;
                                                       kids.types[kids.count++] = entry.type;
                                                   }
                                               });
                for (size_t i = 0; i < kids.count; ++i) {
                    const bool isStream = kids.types[i] == ka::storage::kTypeStream;
                    HTAV h = isStream ? ka::storage::open_stream_at(root, kids.sids[i])
                                      : ka::storage::open_storage_at(root, kids.sids[i]);
                    if (!h)
                        continue;
                    ++found;
                    if (isStream)
                        tavCloseStream(h);
                    else
                        tavCloseStorage(h);
                }
                struck = FailingAllocation::struck();
            }
            EXPECT_TRUE(found == 3 || struck) << n << " found " << found;
            tavCloseStorage(root);
            tavClose(file);
            // What a failure left behind does not change what is read next.
            ExpectSame(kTree, ReadBack(name));
            return struck;
        });
        EXPECT_GT(runs, 0u);
    }
}
