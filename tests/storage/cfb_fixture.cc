// The compound-file test fixtures (cfb_fixture.h).
#include "cfb_fixture.h"

#include "storage/tool_interface.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cfbtest {

// Little-endian read. The top byte is cast before its shift because a plain uint8_t promotes to
// int, where 24 places would reach the sign bit. The caller keeps off + 3 inside the file.
uint32_t Cfb::u32(uint32_t off) const {
    return file[off] | file[off + 1] << 8 | file[off + 2] << 16 | uint32_t(file[off + 3]) << 24;
}
void Cfb::set_u32(uint32_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        file[off + i] = uint8_t(v >> (8 * i));
}
void Cfb::set_u16(uint32_t off, uint16_t v) {
    file[off] = uint8_t(v);
    file[off + 1] = uint8_t(v >> 8);
}
// One 512-byte FAT sector holds 128 four-byte entries. Sector 300 gives 300 / 128 = 2 and 300 %
// 128 = 44, so its entry is 176 bytes into the third FAT sector.
uint32_t Cfb::fat_offset(uint32_t sector) const {
    // FAT sectors are consecutive from fatStart.
    return sector_offset(fatStart + sector / 128) + (sector % 128) * 4;
}
// Same arithmetic as fat_offset. It needs a mini FAT to exist, since build() sets miniFatStart to
// kEnd when there is none.
uint32_t Cfb::mini_fat_offset(uint32_t mini) const {
    return sector_offset(miniFatStart + mini / 128) + (mini % 128) * 4;
}
// Four 128-byte entries fit a sector: sid 6 is 256 bytes into the second directory sector. This
// relies on build() placing the directory sectors consecutively.
uint32_t Cfb::dir_offset(uint32_t sid) const { return sector_offset(dirStart + sid / 4) + (sid % 4) * 128; }

// The links are indexes into this vector: the root leads to 1, then 2 and 3 follow as siblings,
// and Store leads to 4. The sizes cover both storage kinds, as 6000 bytes reach the 4096 cutoff in
// build() while 700 and 300 go to the mini stream.
std::vector<Entry> sample_tree() {
    return {{"Root Entry", 5, kNone, kNone, 1, {}},
            {"Big", 2, kNone, 2, kNone, pattern(6000, 1)},
            {"Small", 2, kNone, 3, kNone, pattern(700, 2)},
            {"Store", 1, kNone, kNone, 4, {}},
            {"Inner", 2, kNone, kNone, kNone, pattern(300, 3)}};
}

// A directory that cannot be opened gives an empty list. Sorting is needed because readdir
// promises no order.
std::vector<std::string> data_files(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *ent = readdir(d))
            if (ent->d_name[0] != '.' && std::strcmp(ent->d_name, "README.md") != 0)
                out.push_back(dir + "/" + ent->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Counts sectors first, then assigns places, then writes, because the tables can be filled only
// once each start is known. An entry's index is its directory id, and its left, right and child
// links are written as given, without checks. extraFatSectors enlarges the FAT beyond need, which
// can force DIFAT sectors even in a small file.
Cfb build(const std::vector<Entry> &entries, uint32_t extraFatSectors, Layout layout) {
    Cfb c;
    const size_t n = entries.size();
    // Empty streams keep this value, as neither pass below gives them sectors.
    c.startSector.assign(n, kEnd);
    std::vector<uint32_t> chainLen(n, 0);
    uint32_t regularSectors = 0;
    for (size_t i = 0; i < n; ++i) {
        const Entry &e = entries[i];
        if (e.type == 2 && e.data.size() >= 4096) {
            // Rounds up: 4096 bytes take 8 sectors, 4097 take 9.
            chainLen[i] = uint32_t((e.data.size() + 511) / 512);
            regularSectors += chainLen[i];
        }
    }
    // Small streams in the mini stream.
    Bytes mini;
    std::vector<uint32_t> miniChains; // mini FAT
    for (size_t i = 0; i < n; ++i) {
        const Entry &e = entries[i];
        if (e.type == 2 && !e.data.empty() && e.data.size() < 4096) {
            const uint32_t first = uint32_t(mini.size() / 64);
            const uint32_t count = uint32_t((e.data.size() + 63) / 64);
            // For small streams this is a mini sector number, not a file sector. In sample_tree
            // the 700-byte stream takes mini sectors 0 to 10 and the 300-byte one starts at 11.
            c.startSector[i] = first;
            mini.insert(mini.end(), e.data.begin(), e.data.end());
            // Padding to a whole mini sector keeps mini.size() / 64 exact for the next stream.
            mini.resize((first + count) * 64, 0);
            // One link is added per mini sector, so an index in miniChains is also the mini sector
            // number.
            for (uint32_t k = 0; k < count; ++k)
                miniChains.push_back(k + 1 < count ? first + k + 1 : kEnd);
        }
    }
    const uint32_t miniSectors = uint32_t((mini.size() + 511) / 512);
    c.dirSectors = uint32_t((n + 3) / 4);
    c.miniFatSectors = uint32_t((miniChains.size() + 127) / 128);
    // FAT (and DIFAT sectors when more than 109 FAT sectors are needed).
    const uint32_t others = regularSectors + miniSectors + c.dirSectors + c.miniFatSectors;
    // The FAT must also describe its own sectors and the DIFAT's, so the counts are repeated until
    // they stop changing. With others = 128 and no extras, the first total of 129 needs 2 FAT
    // sectors, and the next total of 130 still needs 2. The counts start at their minimum and can
    // only grow towards the answer.
    uint32_t fat = 1, difat = 0;
    for (;;) {
        const uint32_t total = others + fat + extraFatSectors + difat;
        const uint32_t needFat = (total + 127) / 128;
        const uint32_t f = std::max(needFat, 1u);
        // The header lists 109 FAT sectors and each DIFAT sector 127 more: 110 to 236 FAT sectors
        // need one DIFAT sector, 237 need two.
        const uint32_t d = f + extraFatSectors > 109 ? (f + extraFatSectors - 109 + 126) / 127 : 0;
        if (f == fat && d == difat)
            break;
        fat = f;
        difat = d;
    }
    c.fatSectors = fat + extraFatSectors;

    // Places: the data (regular streams in entry order, then the mini
    // stream) first or last, the tables in their order.
    uint32_t next = 0;
    uint32_t difatStart = 0;
    // Both lambdas advance the shared next, so the order in which they are called is the order in
    // the file.
    const auto place_data = [&] {
        for (size_t i = 0; i < n; ++i)
            if (chainLen[i]) {
                c.startSector[i] = next;
                next += chainLen[i];
            }
        if (miniSectors) {
            c.miniStreamStart = next;
            next += miniSectors;
        }
    };
    // FAT sectors must stay consecutive because fat_offset() computes their position instead of
    // looking it up.
    const auto place_tables = [&] {
        c.dirStart = next;
        next += c.dirSectors;
        c.miniFatStart = c.miniFatSectors ? next : kEnd;
        next += c.miniFatSectors;
        c.fatStart = next;
        next += c.fatSectors;
        difatStart = next;
        next += difat;
    };
    // With sample_tree, no extra FAT sectors and data first, Big takes sectors 0 to 11, the mini
    // stream 12 and 13, the directory 14 and 15, the mini FAT 16 and the FAT 17.
    if (layout == Layout::DataFirst) {
        place_data();
        place_tables();
    } else {
        place_tables();
        place_data();
    }
    const uint32_t totalSectors = next;

    // The extra 512 bytes are the header, which has no sector number. Fields and padding not
    // written below stay zero.
    c.file.assign(size_t(totalSectors + 1) * 512, 0);
    // Header.
    const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(c.file.data(), sig, 8);
    c.set_u16(24, 0x3E);
    c.set_u16(26, 3);
    c.set_u16(28, 0xFFFE);
    // Sector sizes are stored as powers of two: 2^9 = 512 here and 2^6 = 64 for mini sectors. They
    // must agree with the divisors used above, as must the 4096 cutoff at offset 56.
    c.set_u16(30, 9);
    c.set_u16(32, 6);
    c.set_u32(44, c.fatSectors);
    c.set_u32(48, c.dirStart);
    c.set_u32(56, 4096);
    c.set_u32(60, c.miniFatStart);
    c.set_u32(64, c.miniFatSectors);
    c.set_u32(68, difat ? difatStart : kEnd);
    c.set_u32(72, difat);
    std::vector<uint32_t> fatList;
    for (uint32_t k = 0; k < c.fatSectors; ++k)
        fatList.push_back(c.fatStart + k);
    for (uint32_t k = 0; k < 109; ++k)
        c.set_u32(76 + 4 * k, k < fatList.size() ? fatList[k] : kNone);
    for (uint32_t d = 0; d < difat; ++d) {
        const uint32_t base = Cfb::sector_offset(difatStart + d);
        for (uint32_t k = 0; k < 127; ++k) {
            // The header took FAT sectors 0 to 108 of the list, so the first DIFAT sector starts
            // at 109 and the second at 236.
            const size_t idx = 109 + size_t(d) * 127 + k;
            c.set_u32(base + 4 * k, idx < fatList.size() ? fatList[idx] : kNone);
        }
        // The last four bytes link to the next DIFAT sector, which is why only 127 of the 128
        // slots hold FAT sectors.
        c.set_u32(base + 508, d + 1 < difat ? difatStart + d + 1 : kEnd);
    }
    // FAT: everything free, then the chains.
    for (uint32_t s = 0; s < c.fatSectors * 128; ++s)
        c.set_fat(s, kNone);
    // Links a consecutive run: start 14 with length 2 writes 15 into entry 14 and kEnd into entry
    // 15.
    auto chain = [&](uint32_t start, uint32_t len) {
        for (uint32_t k = 0; k < len; ++k)
            c.set_fat(start + k, k + 1 < len ? start + k + 1 : kEnd);
    };
    for (size_t i = 0; i < n; ++i)
        if (chainLen[i])
            chain(c.startSector[i], chainLen[i]);
    if (miniSectors)
        chain(c.miniStreamStart, miniSectors);
    chain(c.dirStart, c.dirSectors);
    if (c.miniFatSectors)
        chain(c.miniFatStart, c.miniFatSectors);
    // FAT and DIFAT sectors belong to no chain, so each gets a marker value that keeps it from
    // looking free.
    for (uint32_t k = 0; k < c.fatSectors; ++k)
        c.set_fat(c.fatStart + k, 0xFFFFFFFDu);
    for (uint32_t d = 0; d < difat; ++d)
        c.set_fat(difatStart + d, 0xFFFFFFFCu);
    // Data.
    for (size_t i = 0; i < n; ++i)
        if (chainLen[i])
            std::memcpy(&c.file[Cfb::sector_offset(c.startSector[i])], entries[i].data.data(), entries[i].data.size());
    if (miniSectors)
        std::memcpy(&c.file[Cfb::sector_offset(c.miniStreamStart)], mini.data(), mini.size());
    for (uint32_t m = 0; m < c.miniFatSectors * 128; ++m)
        c.set_mini_fat(m, m < miniChains.size() ? miniChains[m] : kNone);
    // Directory.
    for (size_t i = 0; i < n; ++i) {
        const Entry &e = entries[i];
        const uint32_t off = c.dir_offset(uint32_t(i));
        // Each name byte becomes a 16-bit character whose high byte stays zero. The bound of 32
        // keeps the name below offset 64, where its length field begins.
        for (size_t k = 0; k < e.name.size() && k < 32; ++k)
            c.file[off + 2 * k] = uint8_t(e.name[k]);
        const bool blank = e.type == 0 && e.name.empty();
        // The length is in bytes and includes the terminating zero: "Big" gives 2 * 4 = 8.
        c.set_u16(off + 64, blank ? 0 : uint16_t(2 * (e.name.size() + 1)));
        c.file[off + 66] = e.type;
        c.file[off + 67] = 1;
        c.set_u32(off + 68, e.left);
        c.set_u32(off + 72, e.right);
        c.set_u32(off + 76, e.child);
        uint32_t start = c.startSector[i], size = uint32_t(e.data.size());
        if (e.type == 5) {
            // The root entry describes the mini stream as a whole. Its size includes the padding,
            // 1024 bytes for sample_tree (16 mini sectors).
            start = miniSectors ? c.miniStreamStart : kEnd;
            size = uint32_t(mini.size());
        } else if (e.type != 2) {
            start = 0;
            size = 0;
        }
        // Stored back so that callers see the start sector actually written for the root and for
        // non-stream entries.
        c.startSector[i] = start;
        c.set_u32(off + 116, start);
        c.set_u32(off + 120, size);
    }
    return c;
}

// The handle is closed first, so the library is done with the block or file before either goes
// away.
Container::~Container() {
    if (h)
        tavClose(h);
    if (data)
        GlobalFree(GlobalHandle(data));
    if (!path.empty())
        std::remove(path.c_str());
}

// The path is kept in c so that the destructor can delete the file. c.h is null if the library
// refuses the bytes.
void open_file(Container &c, const Bytes &bytes) {
    c.path = temp_file(bytes);
    std::vector<char> name(c.path.begin(), c.path.end());
    name.push_back(0);
    c.h = tavOpen(name.data(), nullptr, 0);
}

// dwMemSize counts the eight trailing bytes too, so 100 bytes of data are announced as 108. The
// block stays locked, and the destructor finds its handle again from c.data.
void open_memory(Container &c, const Bytes &bytes) {
    // The block holds the data, then the end marker 0xFF and zero padding.
    HGLOBAL block = GlobalAlloc(0x42, uint32_t(bytes.size() + 8));
    c.data = GlobalLock(block);
    if (!bytes.empty())
        std::memcpy(c.data, bytes.data(), bytes.size());
    static_cast<uint8_t *>(c.data)[bytes.size()] = 0xFF;
    TavSource src{};
    src.lpSource = &c.data;
    src.dwMemSize = uint32_t(bytes.size() + 8);
    src.fp = reinterpret_cast<FILE *>(-1);
    c.h = tavOpen(nullptr, &src, 0);
}

// Reads until tavRead returns zero or less and hands that final value to last, which lets callers
// tell a plain end (0) from a failure (negative). chunk is passed on unchanged even when it is not
// positive; only the buffer is kept at one byte or more.
Bytes read_all(HTAV stream, int32_t chunk, int32_t *last) {
    Bytes out;
    std::vector<uint8_t> buf(size_t(chunk > 0 ? chunk : 1));
    for (;;) {
        const int32_t got = tavRead(stream, buf.data(), chunk);
        if (got <= 0) {
            if (last)
                *last = got;
            return out;
        }
        out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
}

// Reads the stream through the file descriptor as far as runs are offered, then takes the
// remainder from read_all(), which also sets last.
Bytes read_with_runs(HTAV stream, std::vector<uint32_t> *runs, int32_t *last) {
    Bytes out;
    ka::storage::FileRun run;
    while (ka::storage::next_file_run(stream, 3000, run)) {
        const size_t at = out.size();
        out.resize(at + run.length);
        if (::pread(run.fd, out.data() + at, run.length, run.offset) != ssize_t(run.length))
            std::abort(); // the run promised bytes the file holds
        // pread leaves the stream's own position alone, so it must be moved past the run before
        // the next one is requested.
        tavSeek(stream, int32_t(run.length), 1);
        if (runs)
            runs->push_back(run.length);
    }
    const Bytes rest = read_all(stream, 1000, last);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

namespace {

// budget is shared by the whole recursion and falls by one per printed entry, so a damaged tree
// cannot produce endless output. The depth limit of 64 bounds the recursion separately.
void walk_into(HTAV storage, const std::string &prefix, std::string &out, size_t &budget, int depth) {
    struct Child {
        std::string name;
        uint8_t type;
        uint32_t size;
    };
    // Children are collected before any is opened, so the nested opens and reads happen outside
    // the walk's callback.
    std::vector<Child> kids;
    ka::storage::walk_storage(storage, [&](uint32_t, const ka::storage::DirEntry &e) {
        if (kids.size() < budget)
            kids.push_back({ka::storage::entry_name(e), e.type, e.size});
    });
    for (const Child &k : kids) {
        if (budget == 0)
            return;
        --budget;
        std::string line = prefix + k.name + " type=" + std::to_string(k.type) + " size=" + std::to_string(k.size);
        if (k.type == 1 && depth < 64) {
            if (HTAV sub = tavOpenStorage(storage, k.name.c_str())) {
                out += line + " storage\n";
                walk_into(sub, prefix + k.name + "/", out, budget, depth + 1);
                tavCloseStorage(sub);
                continue;
            }
        }
        // Also reached by storages that failed to open or lie too deep; they end up marked
        // "unopened" unless they open as streams.
        if (HTAV s = tavOpenStream(storage, k.name.c_str())) {
            int32_t last = 0;
            const Bytes data = read_all(s, 1000, &last);
            line += " read=" + std::to_string(data.size()) + (last < 0 ? " -1" : "");
            tavCloseStream(s);
            // A fresh handle starts the second reading from the beginning. Only the length and the
            // final read result are compared, not the bytes.
            if (HTAV again = tavOpenStream(storage, k.name.c_str())) {
                int32_t lastAgain = 0;
                if (read_with_runs(again, nullptr, &lastAgain).size() != data.size() || lastAgain != last)
                    line += " runs-differ";
                tavCloseStream(again);
            }
        } else {
            line += " unopened";
        }
        out += line + "\n";
    }
}

} // namespace

std::string walk_root(HTAV root, size_t maxEntries) {
    std::string out = "root size=" + std::to_string(static_cast<TavIO *>(GlobalLock(root))->lStreamSize) + "\n";
    size_t budget = maxEntries;
    walk_into(root, "", out, budget, 0);
    return out;
}

std::string walk_everything(HTAV container, size_t maxEntries) {
    HTAV root = tavOpenStorage(container, "Root Entry");
    if (!root)
        return "no root";
    const std::string out = walk_root(root, maxEntries);
    tavCloseStorage(root);
    return out;
}

HTAV stream_record(HTAV stream) {
    void *doc = static_cast<TavIO *>(GlobalLock(stream))->lpHookData;
    return *static_cast<HTAV *>(GlobalLock(doc));
}

// Runs body in a child process so that a crash or endless loop becomes a result string instead of
// ending the test program. Failures come back through the same string as "PIPE", "TIMEOUT",
// "SIGNAL n" or "EXIT n", and any partial output is then dropped.
std::string run_limited(const std::function<std::string()> &body, unsigned seconds) {
    int fds[2];
    if (pipe(fds) != 0)
        return "PIPE";
    // Empties the stdio buffers so the child does not inherit pending output and print it a second
    // time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The limit guards against loops, not against a slow machine: it
        // counts processor time (a loaded or instrumented build still gets
        // its share), with a far looser wall-clock bound for a child that
        // blocks instead of spinning.
        rlimit cpu{seconds, seconds + 1};
        setrlimit(RLIMIT_CPU, &cpu);
        alarm(seconds * 30);
        const std::string r = body();
        size_t done = 0;
        while (done < r.size()) {
            const ssize_t w = write(fds[1], r.data() + done, r.size() - done);
            if (w <= 0)
                break;
            done += size_t(w);
        }
        // _exit skips the exit handlers and static destructors copied from the parent.
        _exit(0);
    }
    // Without this the parent would hold a write end itself and the read loop would never see the
    // end of the pipe.
    close(fds[1]);
    std::string result;
    char buf[4096];
    ssize_t r;
    // The pipe is drained before waitpid because a child with more output than the pipe holds
    // would block in write while the parent waited for it.
    while ((r = read(fds[0], buf, sizeof buf)) > 0)
        result.append(buf, size_t(r));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGALRM || WTERMSIG(status) == SIGXCPU
                   ? "TIMEOUT"
                   : "SIGNAL " + std::to_string(WTERMSIG(status));
    if (WEXITSTATUS(status) != 0)
        return "EXIT " + std::to_string(WEXITSTATUS(status));
    return result;
}

// Escaping the slash keeps it free as the path separator in collect(), and escaping the backslash
// keeps escapes unambiguous: "a/b" becomes "a\x2Fb". The unsigned loop variable makes bytes from
// 0x80 up compare as large values, not negative ones.
std::string escape_name(const std::string &name) {
    std::string out;
    for (unsigned char ch : name) {
        if (ch < 0x20 || ch >= 0x7F || ch == '\\' || ch == '/') {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", ch);
            out += buf;
        } else {
            out += char(ch);
        }
    }
    return out;
}

namespace {

// Storages that do not open or lie 32 levels down are left out, as are streams that do not open. A
// stream whose reading ends in an error is kept under a "!broken" key with the bytes obtained so
// far.
void collect(HTAV storage, const std::string &prefix, std::map<std::string, Bytes> &out, int depth) {
    std::vector<std::pair<std::string, uint8_t>> kids;
    ka::storage::walk_storage(storage, [&](uint32_t, const ka::storage::DirEntry &e) {
        kids.push_back({ka::storage::entry_name(e), e.type});
    });
    for (const auto &[name, type] : kids) {
        const std::string path = prefix + escape_name(name);
        if (type == 1 && depth < 32) {
            if (HTAV sub = tavOpenStorage(storage, name.c_str())) {
                collect(sub, path + "/", out, depth + 1);
                tavCloseStorage(sub);
            }
        } else if (type == 2) {
            if (HTAV s = tavOpenStream(storage, name.c_str())) {
                int32_t last = 0;
                Bytes data = read_all(s, 65536, &last);
                tavCloseStream(s);
                // emplace keeps the first stream when two share a path.
                out.emplace(last < 0 ? path + "!broken" : path, std::move(data));
            }
        }
    }
}

} // namespace

// Returns false, with out empty, when the file or its root storage cannot be opened.
bool library_streams(const std::string &path, std::map<std::string, Bytes> &out) {
    out.clear();
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    HTAV file = tavOpen(name.data(), nullptr, 0);
    if (!file)
        return false;
    HTAV root = tavOpenStorage(file, "Root Entry");
    if (!root) {
        tavClose(file);
        return false;
    }
    collect(root, "", out, 0);
    tavCloseStorage(root);
    tavClose(file);
    return true;
}

// Returns the command's exit result; when it is not zero, out stays empty.
int olefile_streams(const std::string &path, std::map<std::string, Bytes> &out) {
    out.clear();
    std::string text;
    const int rc = run_command(
        "/usr/bin/python3 " KA_SOURCE_DIR "/tests/storage/olefile_streams.py '" + path + "' 2>/dev/null", &text);
    if (rc != 0)
        return rc;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t eol = text.find('\n', pos);
        // Without a final newline eol is npos, and substr then takes the rest of the text.
        const std::string line = text.substr(pos, eol - pos);
        pos = eol == std::string::npos ? text.size() : eol + 1;
        // The name is before the first tab and the hex data after the second; the field between
        // them is ignored. Lines with fewer than two tabs are skipped.
        const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        if (t1 == std::string::npos || t2 == std::string::npos)
            continue;
        Bytes data;
        const std::string hex = line.substr(t2 + 1);
        // Two digits make one byte, so "0aff" gives 0x0A and 0xFF, and an odd last digit is
        // dropped.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            data.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        out.emplace(line.substr(0, t1), std::move(data));
    }
    return 0;
}

} // namespace cfbtest
