// Fuzz target for the compound-file writer: the input is read as a sequence
// of operations (create a stream or a storage, write, seek, close), applied
// both to a file being written and to a model of its content. The finished
// file is then read back through tavOpenStorage and tavOpenStream and every
// stream is compared with the model; names the writer must refuse (too long,
// or equal to a sibling's with case folded) are checked to be refused.
//
// An operation can also close the root while streams and storages are still
// open: their data must be in the file all the same, and their handles must
// stay safe to use and close.
//
// Every operation is made on three containers at once: a hook stream over
// memory (the one read back), a file the library opens by name (whose large
// runs the writer takes past the window) and a caller's stdio stream on a
// file (which the writer reaches through the window alone). The three must
// give the same results and the same bytes, and after every operation the
// two file containers' windows and measured lengths must be the same; an
// operation also flushes the two, which must return the same count.
#include "ka_xbm2/ka_xbm2.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A container in memory behind the hook protocol (read, write, seek).
struct MemFile {
    Bytes data;
    int64_t pos = 0;
    static intptr_t Proc(void *cookie, int32_t op, void *arg, int32_t n) {
        auto *f = static_cast<MemFile *>(cookie);
        switch (op) {
        case TAV_HOOK_OPEN:
            return reinterpret_cast<intptr_t>(cookie);
        case TAV_HOOK_READ: {
            if (n < 0)
                return -1;
            const int64_t left = std::max<int64_t>(0, static_cast<int64_t>(f->data.size()) - f->pos);
            const int64_t take = std::min<int64_t>(n, left);
            std::memcpy(arg, f->data.data() + f->pos, static_cast<size_t>(take));
            f->pos += take;
            return static_cast<intptr_t>(take);
        }
        case TAV_HOOK_WRITE: {
            if (n <= 0)
                return 0;
            if (f->data.size() < static_cast<size_t>(f->pos + n))
                f->data.resize(static_cast<size_t>(f->pos + n));
            std::memcpy(f->data.data() + f->pos, arg, static_cast<size_t>(n));
            f->pos += n;
            return n;
        }
        case TAV_HOOK_SEEK: {
            const int64_t off = *static_cast<int32_t *>(arg);
            const int64_t to = n == 0 ? off : n == 1 ? f->pos + off : static_cast<int64_t>(f->data.size()) + off;
            if (to < 0)
                return -1;
            f->pos = to;
            return static_cast<intptr_t>(to);
        }
        case TAV_HOOK_CLOSE:
            return 0;
        }
        return -1;
    }
    HTAV Open(uint32_t flags) {
        pos = 0;
        TavSource src{};
        src.lpSource = this;
        src.lpfnHook = &MemFile::Proc;
        return tavOpen(nullptr, &src, flags);
    }
};

struct Input {
    const uint8_t *p;
    size_t n;
    bool empty() const { return n == 0; }
    uint32_t Byte() {
        if (!n)
            return 0;
        --n;
        return *p++;
    }
    uint32_t Word() { return Byte() | Byte() << 8; }
};

// The containers, in this order.
enum Side { kHookSide, kFileSide, kStdioSide, kSides };

struct Node {
    std::string path;
    int parent; // index in nodes, -1 for the root
    bool storage;
    HTAV handle[kSides]; // null once closed
    Bytes data;
    uint32_t pos = 0;
    std::vector<int> children;
    std::string name;
};

std::string Fold(const std::string &s) {
    std::string f = s;
    for (char &c : f)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return f;
}

const char *const kNames[] = {"a",
                              "A",
                              "b",
                              "Data",
                              "DATA",
                              "x1",
                              "x2",
                              "Stream",
                              "stream",
                              "k",
                              "0123456789012345678901234567890",
                              "01234567890123456789012345678901"};

[[noreturn]] void Fail(int where) {
    std::fprintf(stderr, "write_ops_fuzz: check %d failed\n", where);
    std::abort();
}

int Pick(const std::vector<int> &from, uint32_t v) { return from.empty() ? -1 : from[v % from.size()]; }

// A temporary file's name (the file made empty), removed with the object.
struct TempName {
    std::string path;
    TempName() {
        char name[] = "/tmp/write_ops_fuzz.XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            Fail(30);
        close(fd);
        path = name;
    }
    ~TempName() { unlink(path.c_str()); }
};

Bytes ReadAll(const std::string &path) {
    Bytes out;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

// What the two file containers show of their windows must agree.
void SameWindows(HTAV a, HTAV b) {
    const TavIO &x = *static_cast<const TavIO *>(GlobalLock(a));
    const TavIO &y = *static_cast<const TavIO *>(GlobalLock(b));
    if (x.nPos != y.nPos || x.nLast != y.nLast || x.lBufStart != y.lBufStart || x.lFilePos != y.lFilePos ||
        x.lSize != y.lSize || x.bDirty != y.bDirty)
        Fail(31);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    MemFile file;
    TempName named, callers;
    FILE *callersFile = std::fopen(callers.path.c_str(), "w+b");
    if (!callersFile)
        Fail(1);
    HTAV c[kSides] = {file.Open(TAV_WRITE), tavOpen(named.path.data(), nullptr, TAV_WRITE), nullptr};
    TavSource src{};
    src.fp = callersFile;
    c[kStdioSide] = tavOpen(nullptr, &src, TAV_DIRECT);
    if (!c[kHookSide] || !c[kFileSide] || !c[kStdioSide])
        Fail(1);
    std::vector<Node> nodes;
    nodes.push_back({"", -1, true, {}, {}, 0, {}, "Root Entry"});
    for (int k = 0; k < kSides; ++k)
        if (!(nodes[0].handle[k] = tavCreateStorage(c[k], nullptr, "Root Entry")))
            Fail(2);
    size_t budget = 1 << 20;
    uint32_t seed = 1;
    bool rootFirst = false;
    while (!in.empty()) {
        const uint32_t op = in.Byte() % 8;
        if (op == 6) { // close the root now, with whatever is still open
            rootFirst = true;
            break;
        }
        std::vector<int> openStorages, openStreams;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].handle[kHookSide])
                (nodes[i].storage ? openStorages : openStreams).push_back(static_cast<int>(i));
        if (op <= 1) { // create a stream (0) or a storage (1)
            const int parent = Pick(openStorages, in.Byte());
            const std::string name = kNames[in.Byte() % (sizeof kNames / sizeof *kNames)];
            bool clash = name.size() > 31;
            for (int ch : nodes[parent].children)
                clash = clash || (nodes[ch].name.size() == name.size() && Fold(nodes[ch].name) == Fold(name));
            HTAV h[kSides];
            for (int k = 0; k < kSides; ++k) {
                h[k] = op == 0 ? tavCreateStream(nodes[parent].handle[k], name.c_str())
                               : tavCreateStorage(c[k], nodes[parent].handle[k], name.c_str());
                if (clash != (h[k] == nullptr))
                    Fail(3); // a refusal where none was due, or a clash let through
            }
            if (!clash) {
                const std::string path = nodes[parent].path.empty() ? name : nodes[parent].path + "/" + name;
                nodes[parent].children.push_back(static_cast<int>(nodes.size()));
                nodes.push_back({path, parent, op == 1, {h[0], h[1], h[2]}, {}, 0, {}, name});
            }
        } else if (op == 2) { // write
            const int s = Pick(openStreams, in.Byte());
            uint32_t n = in.Word();
            n = n < 0x8000 ? n % 300 : (n - 0x8000) * 3; // mostly small, some up to 98 KiB
            if (s < 0 || n > budget)
                continue;
            budget -= n;
            Bytes bytes(n);
            for (auto &b : bytes)
                b = static_cast<uint8_t>(seed = seed * 1103515245u + 12345, seed >> 16);
            Node &node = nodes[s];
            for (int k = 0; k < kSides; ++k)
                if (tavWrite(node.handle[k], bytes.data(), static_cast<int32_t>(n)) != static_cast<int32_t>(n))
                    Fail(4);
            if (node.data.size() < node.pos + n)
                node.data.resize(node.pos + n);
            std::copy(bytes.begin(), bytes.end(), node.data.begin() + node.pos);
            node.pos += n;
        } else if (op == 3) { // seek: docSeek clamps to the stream, and origin 2 counts back from its end
            const int s = Pick(openStreams, in.Byte());
            const int32_t origin = static_cast<int32_t>(in.Byte() % 3);
            const int32_t off = static_cast<int32_t>(in.Word()) - 0x4000;
            if (s < 0)
                continue;
            Node &node = nodes[s];
            // 32-bit arithmetic: a negative result is 0, one past the end the end.
            const uint32_t size = static_cast<uint32_t>(node.data.size());
            const uint32_t u = static_cast<uint32_t>(off);
            uint32_t to = origin == 0 ? u : origin == 1 ? node.pos + u : size - u;
            if (static_cast<int32_t>(to) < 0)
                to = 0;
            if (to > size)
                to = size;
            for (int k = 0; k < kSides; ++k)
                if (tavSeek(node.handle[k], off, origin) != static_cast<int32_t>(to))
                    Fail(5);
            node.pos = static_cast<uint32_t>(to);
        } else if (op == 7) { // flush the two file containers, as a host might mid-write
            const int32_t a = FlushTavIO(c[kFileSide]), b = FlushTavIO(c[kStdioSide]);
            if (a != b || a < 0)
                Fail(32);
        } else { // close a stream (4) or a storage other than the root (5)
            const int h = op == 4 ? Pick(openStreams, in.Byte()) : Pick(openStorages, in.Byte());
            if (h <= 0)
                continue;
            for (int k = 0; k < kSides; ++k) {
                HTAV handle = nodes[h].handle[k];
                if ((nodes[h].storage ? tavCloseStorage(handle) : tavCloseStream(handle)) != 0)
                    Fail(6);
                nodes[h].handle[k] = nullptr;
            }
        }
        SameWindows(c[kFileSide], c[kStdioSide]);
    }
    for (int k = 0; k < kSides; ++k)
        if (rootFirst && tavCloseStorage(nodes[0].handle[k]) != 0)
            Fail(8);
    for (size_t i = nodes.size(); i-- > 1;) {
        if (!nodes[i].handle[kHookSide])
            continue;
        for (int k = 0; k < kSides; ++k) {
            HTAV handle = nodes[i].handle[k];
            // After the root's close a stream takes no more bytes.
            if (rootFirst && !nodes[i].storage && tavWrite(handle, "z", 1) != 0)
                Fail(20);
            if ((nodes[i].storage ? tavCloseStorage(handle) : tavCloseStream(handle)) != 0)
                Fail(7);
        }
    }
    for (int k = 0; k < kSides; ++k)
        if ((!rootFirst && tavCloseStorage(nodes[0].handle[k]) != 0) || tavClose(c[k]) != 0)
            Fail(8);
    if (std::fclose(callersFile) != 0)
        Fail(8);
    // Read everything back through the library's reader.
    HTAV r = file.Open(TAV_READ);
    HTAV root = tavOpenStorage(r, "Root Entry");
    if (!root)
        Fail(9);
    std::map<int, HTAV> opened{{0, root}};
    std::vector<uint8_t> buf(5000);
    for (size_t i = 1; i < nodes.size(); ++i) {
        const Node &node = nodes[i];
        HTAV parent = opened.at(node.parent);
        if (node.storage) {
            HTAV h = tavOpenStorage(parent, node.name.c_str());
            if (!h)
                Fail(10);
            opened[static_cast<int>(i)] = h;
            continue;
        }
        HTAV s = tavOpenStream(parent, node.name.c_str());
        if (!s)
            Fail(11);
        Bytes got;
        int32_t n;
        while ((n = tavRead(s, buf.data(), static_cast<int32_t>(buf.size()))) > 0)
            got.insert(got.end(), buf.begin(), buf.begin() + n);
        if (n != 0 || got != node.data)
            Fail(12);
        tavCloseStream(s);
    }
    for (auto it = opened.rbegin(); it != opened.rend(); ++it)
        tavCloseStorage(it->second);
    tavClose(r);
    // The same file, whichever way its bytes went.
    if (ReadAll(named.path) != file.data || ReadAll(callers.path) != file.data)
        Fail(33);
    return 0;
}
