// Helpers for the compound-file writer tests: building files through the
// public functions, and a small independent parser of the bytes written
// (header, FAT, directory, chains) to check layouts against.
#ifndef KA_TESTS_STORAGE_WRITE_HELPERS_H
#define KA_TESTS_STORAGE_WRITE_HELPERS_H

#include "ka_xbm2/ka_xbm2.h"
#include "support/commands.h"
#include "support/files.h"
#include "support/pattern.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace ka_test {

using Bytes = std::vector<uint8_t>;

inline uint32_t U32(const Bytes &b, size_t off) {
    uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}
inline uint16_t U16(const Bytes &b, size_t off) {
    uint16_t v;
    std::memcpy(&v, b.data() + off, 2);
    return v;
}

inline Bytes ReadFile(const std::string &path) { return read_bytes(path); }

// Deterministic test data: byte i of stream seed.
inline Bytes Pattern(size_t n, uint32_t seed) { return seeded_bytes(n, seed); }

// The path of a file not made yet, TAG.cfb in a fresh folder that goes
// (with the file) when the object goes.
struct TempPath {
    TempDir dir{"ka_cfbw"};
    std::string path;
    explicit TempPath(const std::string &tag) : path(dir.file(tag + ".cfb")) {}
};

// Opens a new container file for writing (flags 1, as the writer expects).
inline HTAV OpenContainer(const std::string &path) {
    std::string name = path;
    return tavOpen(name.data(), nullptr, TAV_WRITE);
}

inline bool WriteAll(HTAV stream, const Bytes &data, size_t chunk = 0) {
    if (chunk == 0)
        chunk = data.empty() ? 1 : data.size();
    for (size_t off = 0; off < data.size(); off += chunk) {
        const size_t n = std::min(chunk, data.size() - off);
        if (tavWrite(stream, data.data() + off, static_cast<int32_t>(n)) != static_cast<int32_t>(n))
            return false;
    }
    return true;
}

// A container behind a hook: it keeps the bytes written (unless told to
// discard them: it then keeps only the header sector and the positions, for
// files of any size), and fails every write once `budget` bytes have been
// taken.
struct HookFile {
    Bytes data;
    int64_t pos = 0, end = 0;
    int64_t budget = INT64_MAX;
    bool keep = true;
    Bytes header = Bytes(512);

    static intptr_t Proc(void *cookie, int32_t op, void *arg, int32_t n) {
        auto *f = static_cast<HookFile *>(cookie);
        switch (op) {
        case TAV_HOOK_OPEN:
            return reinterpret_cast<intptr_t>(cookie);
        case TAV_HOOK_WRITE: {
            const int64_t take = std::min<int64_t>(n, f->budget);
            if (take <= 0)
                return 0;
            f->budget -= take;
            const auto *src = static_cast<const uint8_t *>(arg);
            if (f->keep) {
                if (f->data.size() < size_t(f->pos + take))
                    f->data.resize(f->pos + take);
                std::copy(src, src + take, f->data.begin() + f->pos);
            } else if (f->pos < 512) {
                std::copy(src, src + std::min<int64_t>(take, 512 - f->pos), f->header.begin() + f->pos);
            }
            f->pos += take;
            f->end = std::max(f->end, f->pos);
            return take;
        }
        case TAV_HOOK_SEEK: {
            const int32_t off = *static_cast<int32_t *>(arg);
            f->pos = n == 0 ? off : n == 1 ? f->pos + off : f->end + off;
            return static_cast<intptr_t>(f->pos);
        }
        case TAV_HOOK_CLOSE:
            return 0;
        }
        return -1;
    }

    HTAV Open() {
        TavSource src{};
        src.lpSource = this;
        src.lpfnHook = &HookFile::Proc;
        return tavOpen(nullptr, &src, TAV_WRITE);
    }
};

// A parsed directory entry.
struct Entry {
    std::string name;
    uint16_t nameLength;
    uint8_t type, colour;
    uint32_t left, right, child, start, size, sizeHigh;
};

// An independent reading of a written file, following the published format.
struct Parsed {
    Bytes file;
    std::vector<uint32_t> fat, mini, difat;
    std::vector<Entry> dir;
    uint32_t numFat = 0, firstDir = 0, firstMiniFat = 0, numMiniFat = 0, firstDifat = 0, numDifat = 0;
    bool ok = false;

    uint32_t Sectors() const { return static_cast<uint32_t>(file.size() / 512 - 1); }
    const uint8_t *Sector(uint32_t s) const { return file.data() + (size_t{s} + 1) * 512; }

    std::vector<uint32_t> Chain(uint32_t start) const {
        std::vector<uint32_t> out;
        for (uint32_t s = start; s < fat.size() && out.size() <= fat.size(); s = fat[s])
            out.push_back(s);
        return out;
    }

    explicit Parsed(Bytes bytes) : file(std::move(bytes)) {
        if (file.size() < 512 || file.size() % 512)
            return;
        numFat = U32(file, 44);
        firstDir = U32(file, 48);
        firstMiniFat = U32(file, 60);
        numMiniFat = U32(file, 64);
        firstDifat = U32(file, 68);
        numDifat = U32(file, 72);
        for (int i = 0; i < 109; ++i)
            difat.push_back(U32(file, 76 + 4 * i));
        uint32_t ds = firstDifat;
        for (uint32_t k = 0; k < numDifat; ++k) {
            if (ds >= Sectors())
                return;
            Bytes sec(Sector(ds), Sector(ds) + 512);
            for (int i = 0; i < 127; ++i)
                difat.push_back(U32(sec, 4 * i));
            ds = U32(sec, 508);
        }
        for (uint32_t i = 0; i < numFat; ++i) {
            if (difat[i] >= Sectors())
                return;
            Bytes sec(Sector(difat[i]), Sector(difat[i]) + 512);
            for (int j = 0; j < 128; ++j)
                fat.push_back(U32(sec, 4 * j));
        }
        for (uint32_t s : Chain(firstMiniFat)) {
            Bytes sec(Sector(s), Sector(s) + 512);
            for (int j = 0; j < 128; ++j)
                mini.push_back(U32(sec, 4 * j));
        }
        for (uint32_t s : Chain(firstDir)) {
            Bytes sec(Sector(s), Sector(s) + 512);
            for (int k = 0; k < 4; ++k) {
                const size_t o = 128 * k;
                Entry e;
                e.nameLength = U16(sec, o + 64);
                for (size_t c = 0; c + 2 < e.nameLength && c < 62; c += 2)
                    e.name.push_back(static_cast<char>(sec[o + c]));
                e.type = sec[o + 66];
                e.colour = sec[o + 67];
                e.left = U32(sec, o + 68);
                e.right = U32(sec, o + 72);
                e.child = U32(sec, o + 76);
                e.start = U32(sec, o + 116);
                e.size = U32(sec, o + 120);
                e.sizeHigh = U32(sec, o + 124);
                dir.push_back(e);
            }
        }
        ok = true;
    }

    // The data of entry i, following its chain (mini or regular).
    Bytes Data(uint32_t i) const {
        const Entry &e = dir[i];
        Bytes out;
        if (e.size >= 4096) {
            for (uint32_t s : Chain(e.start))
                out.insert(out.end(), Sector(s), Sector(s) + 512);
        } else {
            std::vector<uint32_t> ms = Chain(dir[0].start);
            Bytes ministream;
            for (uint32_t s : ms)
                ministream.insert(ministream.end(), Sector(s), Sector(s) + 512);
            for (uint32_t m = e.start; m < mini.size() && out.size() < e.size; m = mini[m])
                out.insert(out.end(), ministream.begin() + 64 * m, ministream.begin() + 64 * m + 64);
        }
        if (out.size() > e.size)
            out.resize(e.size);
        return out;
    }
};

// Has olefile (strict), 7-Zip and gsf read the file at path and compare it
// with the given streams ("Storage/Stream" paths) and storages. Returns ""
// when all three agree, else what they reported.
inline std::string PeersDisagree(const std::string &path, const std::map<std::string, Bytes> &streams,
                                 const std::vector<std::string> &storages = {}) {
    namespace fs = std::filesystem;
    const fs::path dir = path + ".peers";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto &s : storages)
        fs::create_directories(dir / s);
    for (const auto &[name, data] : streams) {
        fs::create_directories((dir / name).parent_path());
        write_whole((dir / name).string(), data);
    }
    const std::string cmd =
        "/usr/bin/python3 " KA_SOURCE_DIR "/tests/storage/peer_read.py '" + path + "' '" + dir.string() + "' 2>&1";
    std::string out;
    if (run_command(cmd, &out) != 0 && out.empty())
        out = "peer_read.py failed or could not run";
    fs::remove_all(dir);
    return out;
}

} // namespace ka_test

#endif
