// Round trips and interoperability of written files: every file written here
// is read back, stream by stream, through the library's own reader and by
// Python's olefile at its strict level, by 7-Zip and by gsf
// (tests/storage/peer_read.py), and compared with what was written.
#include "storage/write_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

namespace {

using namespace ka_test;
namespace fs = std::filesystem;

// Writes a file through the library and keeps a model of every stream's
// content, which Check() lays out as a folder for the peers to compare with.
class Writer {
public:
    explicit Writer(const std::string &tag) : tmp_(tag) {
        container_ = OpenContainer(tmp_.path);
        root_ = tavCreateStorage(container_, nullptr, "Root Entry");
        paths_[root_] = "";
    }

    HTAV Root() const { return root_; }

    HTAV Storage(HTAV parent, const std::string &name) {
        HTAV h = tavCreateStorage(container_, parent, name.c_str());
        if (h) {
            paths_[h] = Join(parent, name);
            storages_.push_back(paths_[h]);
        }
        return h;
    }
    HTAV Stream(HTAV parent, const std::string &name) {
        HTAV h = tavCreateStream(parent, name.c_str());
        if (h) {
            paths_[h] = Join(parent, name);
            model_[paths_[h]];
            pos_[h] = 0;
        }
        return h;
    }
    void Write(HTAV s, const Bytes &data, size_t chunk = 0) {
        ASSERT_TRUE(WriteAll(s, data, chunk));
        Bytes &m = model_[paths_[s]];
        size_t &p = pos_[s];
        if (m.size() < p + data.size())
            m.resize(p + data.size());
        std::copy(data.begin(), data.end(), m.begin() + p);
        p += data.size();
    }
    void Seek(HTAV s, int32_t at) {
        ASSERT_EQ(tavSeek(s, at, 0), at);
        pos_[s] = at;
    }
    void Close(HTAV h) {
        if (model_.count(paths_[h]) && pos_.count(h))
            EXPECT_EQ(tavCloseStream(h), 0);
        else
            EXPECT_EQ(tavCloseStorage(h), 0);
    }

    // Closes the root and the container, and has the peers read the file.
    void Check() {
        ASSERT_EQ(tavCloseStorage(root_), 0);
        ASSERT_EQ(tavClose(container_), 0);
        CheckTables(Parsed(ReadFile(tmp_.path)));
        CheckWithReader();
        CheckWithTool();
        EXPECT_EQ(PeersDisagree(tmp_.path, model_, storages_), "");
    }

    // `ka-cfb check` finds nothing to say about the file.
    void CheckWithTool() {
        std::string lines;
        EXPECT_EQ(run_command(std::string(KA_BIN_DIR) + "/ka-cfb check '" + tmp_.path + "'", &lines), 0) << lines;
        EXPECT_EQ(lines, "");
    }

    // The header, the DIFAT and the FAT agree, as the published format asks.
    static void CheckTables(const Parsed &p) {
        ASSERT_TRUE(p.ok);
        ASSERT_GE(uint64_t{p.numFat} * 128, p.Sectors()) << "the FAT covers every sector";
        for (uint32_t i = 0; i < p.difat.size(); ++i) {
            if (i < p.numFat)
                ASSERT_EQ(p.fat.at(p.difat[i]), 0xFFFFFFFDu) << i;
            else
                ASSERT_EQ(p.difat[i], 0xFFFFFFFFu) << i;
        }
        ASSERT_EQ(p.numDifat, p.numFat <= 109 ? 0 : (p.numFat - 109 + 126) / 127);
        uint32_t s = p.firstDifat;
        for (uint32_t k = 0; k < p.numDifat; ++k) {
            ASSERT_EQ(p.fat.at(s), 0xFFFFFFFCu);
            const uint32_t next = U32(p.file, (size_t{s} + 1) * 512 + 508);
            ASSERT_EQ(next, k + 1 == p.numDifat ? 0xFFFFFFFFu : s + 1);
            s = next;
        }
        ASSERT_EQ(p.file.size(), (size_t{p.Sectors()} + 1) * 512);
    }

    // Opens every stream through tavOpenStorage and tavOpenStream, along its
    // storages, and reads it in uneven pieces.
    void CheckWithReader() {
        std::string name = tmp_.path;
        HTAV c = tavOpen(name.data(), nullptr, TAV_READ);
        ASSERT_NE(c, nullptr);
        HTAV root = tavOpenStorage(c, "Root Entry");
        ASSERT_NE(root, nullptr);
        for (const auto &[path, data] : model_) {
            std::vector<HTAV> opened;
            HTAV at = root;
            size_t from = 0, slash;
            while ((slash = path.find('/', from)) != std::string::npos) {
                at = tavOpenStorage(at, path.substr(from, slash - from).c_str());
                ASSERT_NE(at, nullptr) << path;
                opened.push_back(at);
                from = slash + 1;
            }
            HTAV s = tavOpenStream(at, path.substr(from).c_str());
            ASSERT_NE(s, nullptr) << path;
            Bytes got;
            uint8_t buf[7777];
            int32_t n;
            while ((n = tavRead(s, buf, sizeof buf)) > 0)
                got.insert(got.end(), buf, buf + n);
            EXPECT_EQ(n, 0) << path;
            EXPECT_TRUE(got == data) << path << ": " << got.size() << " bytes read, " << data.size() << " written";
            EXPECT_EQ(tavCloseStream(s), 0);
            for (auto it = opened.rbegin(); it != opened.rend(); ++it)
                EXPECT_EQ(tavCloseStorage(*it), 0);
        }
        EXPECT_EQ(tavCloseStorage(root), 0);
        EXPECT_EQ(tavClose(c), 0);
    }

private:
    std::string Join(HTAV parent, const std::string &name) {
        const std::string &p = paths_[parent];
        return p.empty() ? name : p + "/" + name;
    }
    TempPath tmp_;
    HTAV container_ = nullptr, root_ = nullptr;
    std::map<HTAV, std::string> paths_;
    std::map<std::string, Bytes> model_;
    std::map<HTAV, size_t> pos_;
    std::vector<std::string> storages_;
};

TEST(WriteInterop, WorkedExampleAndRootOnly) {
    {
        Writer w("worked");
        HTAV s = w.Stream(w.Root(), "Small");
        w.Write(s, Pattern(100, 1));
        w.Close(s);
        s = w.Stream(w.Root(), "Large");
        w.Write(s, Pattern(5000, 2));
        w.Close(s);
        w.Check();
    }
    {
        Writer w("rootonly");
        w.Check();
    }
}

TEST(WriteInterop, StreamSizesInNestedStorages) {
    Writer w("sizes");
    HTAV a = w.Storage(w.Root(), "Alpha");
    HTAV b = w.Storage(a, "Beta Storage");
    HTAV empty = w.Storage(w.Root(), "Empty storage");
    const size_t sizes[] = {0, 1, 63, 64, 4095, 4096, 4097, 5000, 3 * 1024 * 1024 + 17};
    uint32_t seed = 0;
    for (HTAV parent : {w.Root(), a, b}) {
        for (size_t n : sizes) {
            HTAV s = w.Stream(parent, "s" + std::to_string(n));
            ASSERT_NE(s, nullptr);
            w.Write(s, Pattern(n, ++seed), 1000);
            w.Close(s);
        }
    }
    w.Close(empty);
    w.Close(b);
    w.Close(a);
    w.Check();
}

TEST(WriteInterop, InterleavedWritersAndSeeksBack) {
    Writer w("interleaved");
    HTAV st = w.Storage(w.Root(), "Mixed");
    std::vector<HTAV> s;
    for (int i = 0; i < 6; ++i)
        s.push_back(w.Stream(i % 2 ? st : w.Root(), "stream" + std::to_string(i)));
    // Round robin in uneven pieces, so flushes and mini sectors interleave.
    for (int round = 0; round < 12; ++round)
        for (size_t i = 0; i < s.size(); ++i)
            w.Write(s[i], Pattern(137 * (i + 1) + round * 61 * i, round * 10 + i));
    w.Seek(s[5], 100);
    w.Write(s[5], Pattern(3000, 99));
    w.Seek(s[0], 0);
    w.Write(s[0], Pattern(10, 98));
    for (HTAV h : s)
        w.Close(h);
    // Small streams after the large ones continue the mini stream.
    for (int i = 0; i < 20; ++i) {
        HTAV h = w.Stream(w.Root(), "late" + std::to_string(i));
        w.Write(h, Pattern(50 * i + 1, 500 + i));
        w.Close(h);
    }
    w.Close(st);
    w.Check();
}

TEST(WriteInterop, ManySortedNamesInOneStorage) {
    Writer w("names");
    HTAV st = w.Storage(w.Root(), "Folder");
    for (int i = 0; i < 600; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%04d", i % 3 ? "file" : "FILE_", i);
        HTAV h = w.Stream(st, name);
        ASSERT_NE(h, nullptr) << name;
        w.Write(h, Pattern(i % 7 == 0 ? 4100 : i, i));
        w.Close(h);
    }
    const std::string longest(31, 'q');
    for (const std::string &n :
         {std::string("B"), std::string("a"), std::string("ab"), std::string("Zz"), std::string("zZ0"), longest}) {
        HTAV h = w.Stream(w.Root(), n);
        if (h) {
            w.Write(h, Pattern(3, 1));
            w.Close(h);
        }
    }
    w.Close(st);
    w.Check();
}

TEST(WriteInterop, FileLargeEnoughForDifatSectors) {
    // More than 109 FAT sectors: the FAT region no longer fits the header's
    // DIFAT slots.
    // 9 MiB needs one DIFAT sector, 17 MiB two, chained.
    for (size_t mib : {9, 17}) {
        Writer w("difat");
        HTAV s = w.Stream(w.Root(), "big");
        w.Write(s, Pattern(mib * 1024 * 1024, 5), 65536);
        w.Close(s);
        HTAV t = w.Stream(w.Root(), "small");
        w.Write(t, Pattern(700, 6));
        w.Close(t);
        w.Check();
    }
}

TEST(WriteInterop, RootClosedFirstFinishesWhatIsStillOpen) {
    // Streams and storages left open when the root is closed: their data is
    // written as if they had been closed, and their handles stay safe to use
    // and close afterwards.
    TempPath tmp("early");
    HTAV c = OpenContainer(tmp.path);
    HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
    HTAV st = tavCreateStorage(c, root, "Inner");
    HTAV a = tavCreateStream(root, "a"), b = tavCreateStream(st, "b");
    const Bytes da = Pattern(100, 1), db = Pattern(9000, 2);
    ASSERT_TRUE(WriteAll(a, da));
    ASSERT_TRUE(WriteAll(b, db));
    EXPECT_EQ(tavCloseStorage(root), 0);
    EXPECT_EQ(tavWrite(a, "x", 1), 0);
    EXPECT_EQ(tavCreateStream(st, "c"), nullptr);
    EXPECT_EQ(tavCloseStream(a), 0);
    EXPECT_EQ(tavCloseStream(b), 0);
    EXPECT_EQ(tavCloseStorage(st), 0);
    EXPECT_EQ(tavClose(c), 0);
    Parsed p(ReadFile(tmp.path));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.Data(2), da);
    EXPECT_EQ(p.Data(3), db);
}

TEST(WriteInterop, StreamsLeftOpenAreFinishedInTheOrderTheyWereMade) {
    // Small streams (their last bytes go to the mini stream at their close)
    // and larger ones (a last partial buffer) left open at the root's close:
    // the file is the one closing them in the order they were made gives,
    // whatever their handles' addresses.
    auto write = [](const std::string &path, bool closeFirst) {
        HTAV c = OpenContainer(path);
        HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
        HTAV inner = tavCreateStorage(c, root, "Inner");
        std::vector<HTAV> streams;
        for (int i = 0; i < 24; ++i) {
            const std::string name = "s" + std::to_string(i);
            HTAV s = tavCreateStream(i % 3 ? root : inner, name.c_str());
            EXPECT_TRUE(WriteAll(s, Pattern(i % 4 ? 100 + 37 * i : 5000 + i, uint32_t(i))));
            streams.push_back(s);
        }
        if (closeFirst) {
            for (HTAV s : streams)
                EXPECT_EQ(tavCloseStream(s), 0);
        }
        EXPECT_EQ(tavCloseStorage(root), 0);
        if (!closeFirst) {
            for (HTAV s : streams)
                EXPECT_EQ(tavCloseStream(s), 0);
        }
        EXPECT_EQ(tavCloseStorage(inner), 0);
        EXPECT_EQ(tavClose(c), 0);
        return ReadFile(path);
    };
    TempPath closed("closed"), left("left");
    const Bytes want = write(closed.path, true);
    EXPECT_TRUE(write(left.path, false) == want);
}

TEST(WriteInterop, ReadHandlesOnAWritableContainerStayReaders) {
    TempPath tmp("update");
    {
        HTAV c = OpenContainer(tmp.path);
        HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
        HTAV st = tavCreateStorage(c, root, "Inner");
        for (HTAV parent : {root, st}) {
            HTAV s = tavCreateStream(parent, "data");
            const Bytes d = Pattern(6000, 1);
            ASSERT_TRUE(WriteAll(s, d));
            tavCloseStream(s);
        }
        tavCloseStorage(st);
        ASSERT_EQ(tavCloseStorage(root), 0);
        tavClose(c);
    }
    const Bytes before = ReadFile(tmp.path);
    std::string name = tmp.path;
    HTAV c = tavOpen(name.data(), nullptr, TAV_UPDATE);
    ASSERT_NE(c, nullptr);
    HTAV root = tavOpenStorage(c, "Root Entry");
    ASSERT_NE(root, nullptr);
    HTAV inner = tavOpenStorage(root, "Inner");
    ASSERT_NE(inner, nullptr);
    HTAV s = tavOpenStream(inner, "data");
    ASSERT_NE(s, nullptr);
    // A stream opened for reading takes no bytes, and nothing is created in
    // storages opened for reading.
    EXPECT_EQ(tavWrite(s, "xyz", 3), 0);
    EXPECT_EQ(tavCreateStream(inner, "new"), nullptr);
    EXPECT_EQ(tavCreateStorage(c, root, "new"), nullptr);
    uint8_t buf[16];
    EXPECT_EQ(tavRead(s, buf, 16), 16);
    EXPECT_EQ(std::memcmp(buf, Pattern(16, 1).data(), 16), 0);
    EXPECT_EQ(tavCloseStream(s), 0);
    EXPECT_EQ(tavCloseStorage(inner), 0);
    EXPECT_EQ(tavCloseStorage(root), 0);
    EXPECT_EQ(tavClose(c), 0);
    EXPECT_EQ(ReadFile(tmp.path), before) << "closing records opened for reading writes nothing";
}

} // namespace
