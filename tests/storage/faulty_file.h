// A container file kept in memory whose writes start failing at a chosen
// point, reached as a hook stream or as a caller's stdio stream, and the
// files the fault tests write into it.
//
// The failure point is either a file offset (a full disk: a write that
// would reach past it takes only the bytes before it, or nothing) or a
// number of bytes taken (a device that stops after so much, wherever the
// writes go). A failing write takes nothing and answers -1; in the "short"
// mode the write that crosses the point takes the bytes up to it and
// answers that count, and every later one answers -1.
//
// The file's bytes live in a vector reserved up front, so that a test that
// fails memory requests on purpose can use it: it never allocates while
// the library writes (up to the reserved capacity).
#ifndef KA_TESTS_STORAGE_FAULTY_FILE_H
#define KA_TESTS_STORAGE_FAULTY_FILE_H

#include "storage/write_helpers.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace ka_test {

struct FaultyFile {
    enum class Limit { kFileOffset, kBytesTaken };
    enum class Mode { kFail, kShort };
    // One write the container received: its file offset, the bytes taken
    // before it and its length.
    struct Write {
        int64_t offset, before, length;
    };

    Limit limit = Limit::kFileOffset;
    Mode mode = Mode::kFail;
    int64_t at = INT64_MAX;
    bool logging = false;

    Bytes data;
    int64_t pos = 0, taken = 0;
    std::vector<Write> log;

    explicit FaultyFile(size_t capacity = 1 << 20) { data.reserve(capacity); }

    int64_t Take(const void *src, int64_t n) {
        if (logging)
            log.push_back({pos, taken, n});
        const int64_t room = (limit == Limit::kFileOffset ? at - pos : at - taken);
        int64_t take = n;
        if (room < n) {
            if (mode == Mode::kFail || room <= 0)
                return -1;
            take = room;
        }
        if (data.size() < size_t(pos + take)) {
            if (size_t(pos + take) > data.capacity())
                return -1; // never grows the vector (see above)
            data.resize(pos + take);
        }
        std::memcpy(data.data() + pos, src, size_t(take));
        pos += take;
        taken += take;
        return take;
    }
    int64_t Give(void *dst, int64_t n) {
        const int64_t left = int64_t(data.size()) - pos;
        const int64_t got = std::max<int64_t>(0, std::min(n, left));
        std::memcpy(dst, data.data() + pos, size_t(got));
        pos += got;
        return got;
    }
    int64_t Seek(int64_t off, int whence) {
        const int64_t to = whence == SEEK_SET ? off : whence == SEEK_CUR ? pos + off : int64_t(data.size()) + off;
        if (to < 0)
            return -1;
        pos = to;
        return to;
    }

    static intptr_t Hook(void *cookie, int32_t op, void *arg, int32_t n) {
        auto *f = static_cast<FaultyFile *>(cookie);
        switch (op) {
        case TAV_HOOK_OPEN:
            return reinterpret_cast<intptr_t>(cookie);
        case TAV_HOOK_READ:
            return f->Give(arg, n);
        case TAV_HOOK_WRITE:
            return f->Take(arg, n);
        case TAV_HOOK_SEEK:
            return f->Seek(*static_cast<int32_t *>(arg), n);
        case TAV_HOOK_CLOSE:
            return 0;
        }
        return -1;
    }

    // A hook stream on this file (tavOpen with flags 0xFFFFFFFF).
    HTAV OpenHook() {
        TavSource src{};
        src.lpfnHook = &FaultyFile::Hook;
        src.lpHookData = this;
        return tavOpen(nullptr, &src, 0xFFFFFFFFu);
    }

    // An unbuffered stdio stream on this file, for tavOpen with a TavSource's
    // fp: the library's own 12288-byte window is then the only buffer.
    FILE *OpenStdio() {
        cookie_io_functions_t io{};
        io.read = [](void *c, char *buf, size_t n) -> ssize_t { return static_cast<FaultyFile *>(c)->Give(buf, n); };
        io.write = [](void *c, const char *buf, size_t n) -> ssize_t {
            const int64_t w = static_cast<FaultyFile *>(c)->Take(buf, int64_t(n));
            if (w < 0) {
                errno = ENOSPC;
                return 0; // stdio takes a negative answer for "all written"
            }
            return w;
        };
        io.seek = [](void *c, off64_t *off, int whence) -> int {
            const int64_t to = static_cast<FaultyFile *>(c)->Seek(*off, whence);
            if (to < 0)
                return -1;
            *off = to;
            return 0;
        };
        FILE *fp = fopencookie(this, "w+", io);
        if (fp)
            setvbuf(fp, nullptr, _IONBF, 0);
        return fp;
    }
};

// A stream of a fixture file: its parent ("" for the root, else a storage
// of the root), its name, its size (written in pieces of `piece` bytes)
// and, when rewriteLength is set, a second write of that many bytes at
// rewriteAt after the first pass (bytes already flushed are rewritten in
// place).
struct StreamSpec {
    std::string parent, name;
    size_t size, piece;
    uint32_t seed;
    size_t rewriteAt = 0, rewriteLength = 0;

    std::string Path() const { return parent.empty() ? name : parent + "/" + name; }
    Bytes Content() const {
        Bytes b = Pattern(size, seed);
        const Bytes patch = Pattern(rewriteLength, seed + 1000);
        std::copy(patch.begin(), patch.end(), b.begin() + long(rewriteAt));
        return b;
    }
};

struct Fixture {
    std::vector<std::string> storages; // under the root
    std::vector<StreamSpec> streams;

    std::map<std::string, Bytes> Contents() const {
        std::map<std::string, Bytes> out;
        for (const StreamSpec &s : streams)
            out[s.Path()] = s.Content();
        return out;
    }
};

// What a run of a fixture gave: whether every call reported success, the
// root's close result, and per stream (in the fixture's order) whether it
// was created (1) with every write taken (2).
struct RunResult {
    bool allSucceeded = true;
    int32_t rootClose = 0;
    std::vector<uint8_t> streams;
};

// A fixture ready to be written: its data made and every container the
// run needs sized, so that writing it asks for no memory at all (the
// out-of-memory tests arm their switch around the whole run).
struct Prepared {
    const Fixture &fx;
    std::vector<Bytes> data, patch;
    std::vector<HTAV> storages; // [0] the root, then fx.storages
    RunResult result;

    explicit Prepared(const Fixture &f) : fx(f), storages(f.storages.size() + 1) {
        for (const StreamSpec &s : fx.streams) {
            data.push_back(Pattern(s.size, s.seed));
            patch.push_back(Pattern(s.rewriteLength, s.seed + 1000));
        }
        result.streams.assign(fx.streams.size(), 0);
    }
    HTAV ParentOf(const StreamSpec &s) const {
        for (size_t i = 0; i < fx.storages.size(); ++i)
            if (fx.storages[i] == s.parent)
                return storages[i + 1];
        return storages[0];
    }
};

// Writes the fixture into container c (which it closes); `beforeClose` runs
// just before the root's close. Every call's result is checked against its
// failure value; the run goes on to the end whatever fails.
template <typename BeforeClose> const RunResult &WriteFixture(HTAV c, Prepared &p, BeforeClose &&beforeClose) {
    RunResult &r = p.result;
    r.allSucceeded = true;
    std::fill(r.streams.begin(), r.streams.end(), 0);
    auto check = [&r](bool ok) {
        if (!ok)
            r.allSucceeded = false;
        return ok;
    };
    HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
    check(root != nullptr);
    p.storages[0] = root;
    for (size_t i = 0; i < p.fx.storages.size(); ++i) {
        HTAV s = root ? tavCreateStorage(c, root, p.fx.storages[i].c_str()) : nullptr;
        check(s != nullptr);
        p.storages[i + 1] = s;
    }
    for (size_t i = 0; i < p.fx.streams.size(); ++i) {
        const StreamSpec &spec = p.fx.streams[i];
        HTAV s = tavCreateStream(p.ParentOf(spec), spec.name.c_str());
        if (!check(s != nullptr))
            continue;
        bool whole = true;
        const Bytes &data = p.data[i];
        for (size_t off = 0; off < data.size(); off += spec.piece) {
            const int32_t n = int32_t(std::min(spec.piece, data.size() - off));
            whole &= check(tavWrite(s, data.data() + off, n) == n);
        }
        if (spec.rewriteLength) {
            const Bytes &patch = p.patch[i];
            whole &= check(tavSeek(s, int32_t(spec.rewriteAt), 0) == int32_t(spec.rewriteAt));
            whole &= check(tavWrite(s, patch.data(), int32_t(patch.size())) == int32_t(patch.size()));
        }
        check(tavCloseStream(s) == 0);
        r.streams[i] = whole ? 2 : 1;
    }
    for (size_t i = 1; i < p.storages.size(); ++i)
        if (p.storages[i])
            check(tavCloseStorage(p.storages[i]) == 0);
    beforeClose();
    r.rootClose = root ? tavCloseStorage(root) : -1;
    check(r.rootClose == 0);
    check(tavClose(c) == 0);
    return r;
}

inline RunResult WriteFixture(HTAV c, const Fixture &fx) {
    Prepared p(fx);
    return WriteFixture(c, p, [] {});
}

} // namespace ka_test

#endif
