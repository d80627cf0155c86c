// Test fixtures for the compound-file reader: a builder of small compound
// files whose every field the tests can then patch, helpers to open them
// through the library as files or memory blocks, a walk that opens and
// reads everything, and a runner that replays a case in a child process
// under a time limit.
#ifndef KA_TESTS_STORAGE_CFB_FIXTURE_H
#define KA_TESTS_STORAGE_CFB_FIXTURE_H

#include "ka_xbm2/ka_xbm2.h"
// Relative, for the benchmarks that build this fixture with only this
// folder on their include path.
#include "../support/commands.h"
#include "../support/files.h"
#include "../support/pattern.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace cfbtest {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kEnd = 0xFFFFFFFEu;

struct Entry {
    std::string name; // 8-bit name, widened to UTF-16 unit by unit
    uint8_t type = 2; // 0 empty, 1 storage, 2 stream, 5 root
    uint32_t left = kNone, right = kNone, child = kNone;
    Bytes data; // stream content (root: leave empty, the mini stream is made)
};

// A compound file laid out as: header, regular stream sectors (each stream
// contiguous, in entry order), the mini stream, the directory, the mini FAT,
// the FAT, the DIFAT; or, with Layout::DataLast, the tables first and the
// data after them, so that cutting the file short cuts only data. Every
// chain is a straight run ending with end-of-chain.
enum class Layout { DataFirst, DataLast };
struct Cfb {
    Bytes file;
    uint32_t fatStart = 0, fatSectors = 0;
    uint32_t dirStart = 0, dirSectors = 0;
    uint32_t miniFatStart = 0, miniFatSectors = 0;
    uint32_t miniStreamStart = kNone;
    std::vector<uint32_t> startSector; // per entry: as written in the directory

    static uint32_t sector_offset(uint32_t s) { return (s + 1) * 512; }
    uint32_t u32(uint32_t off) const;
    void set_u32(uint32_t off, uint32_t v);
    void set_u16(uint32_t off, uint16_t v);
    // Offsets of a FAT entry, a mini FAT entry and a directory entry.
    uint32_t fat_offset(uint32_t sector) const;
    uint32_t mini_fat_offset(uint32_t mini) const;
    uint32_t dir_offset(uint32_t sid) const;
    void set_fat(uint32_t sector, uint32_t next) { set_u32(fat_offset(sector), next); }
    void set_mini_fat(uint32_t mini, uint32_t next) { set_u32(mini_fat_offset(mini), next); }
    // Header fields (offsets 44 to 72).
    void set_header(uint32_t off, uint32_t v) { set_u32(off, v); }
};

// A small tree of every kind of entry: Root Entry; Big (6000 bytes, so in
// sectors 0-11 of the DataFirst layout); Small (700 bytes: mini sectors
// 0-10); Store, a storage holding Inner (300 bytes: mini sectors 11-15).
// Laid out DataFirst, the mini stream is sectors 12-13, the directory 14-15,
// the mini FAT 16 and the FAT 17.
std::vector<Entry> sample_tree();

// The data files of a test data folder, sorted; its README.md (where the
// files come from) is not one of them.
std::vector<std::string> data_files(const std::string &dir);

// Builds the file; entries[0] should be the root. extraFatSectors adds
// FAT sectors (listed in the DIFAT, all free) to reach table sizes.
Cfb build(const std::vector<Entry> &entries, uint32_t extraFatSectors = 0, Layout layout = Layout::DataFirst);

// Bytes of a pattern that tells every position apart.
inline Bytes pattern(size_t n, uint32_t seed = 1) { return ka_test::seeded_bytes(n, seed); }

// Writes bytes to a fresh temporary file and returns its path.
inline std::string temp_file(const Bytes &bytes, const std::string &suffix = ".cfb") {
    return ka_test::make_temp_file(bytes, suffix, "ka-cfb");
}
inline Bytes read_file(const std::string &path) { return ka_test::read_bytes(path); }

// The container for a file's bytes: a named file stream or a memory stream.
struct Container {
    HTAV h = nullptr;
    void *data = nullptr; // memory streams: the block's data pointer variable
    std::string path;
    ~Container();
};
void open_file(Container &c, const Bytes &bytes);
void open_memory(Container &c, const Bytes &bytes);

// Everything a stream handle gives when read to its end with calls of
// `chunk` bytes; *last receives the final tavRead result (0 or -1).
Bytes read_all(HTAV stream, int32_t chunk = 4096, int32_t *last = nullptr);

// What a stream gives when the runs of its data that lie in the container
// file (ka::storage::next_file_run, calls of at most 3000 bytes) are fetched
// from the file and the stream moved on past each, the rest read with
// tavRead in calls of 1000 bytes, as ka-cfb copies a stream. The runs'
// lengths go to *runs, the final tavRead result to *last.
Bytes read_with_runs(HTAV stream, std::vector<uint32_t> *runs = nullptr, int32_t *last = nullptr);

// Opens the root, walks every storage (through the library's own walk) and
// reads every stream; returns a summary line per entry ("path type size
// read=N [-1]") or "no root". Each stream is read a second time with
// read_with_runs; " runs-differ" marks a stream for which that gives another
// count or end. Used by the malformed-file replay.
std::string walk_everything(HTAV container, size_t maxEntries = 200000);
// The same summary for a root storage already open (the root stays open).
std::string walk_root(HTAV root, size_t maxEntries = 200000);

// The record behind a stream handle from tavOpenStream (its StreamDoc's
// content).
HTAV stream_record(HTAV stream);

// Runs body in a forked child with a time limit; its returned string comes
// back, or "TIMEOUT" / "SIGNAL n" / "EXIT n".
std::string run_limited(const std::function<std::string()> &body, unsigned seconds = 2);

// Every stream of a compound file as the library reads it, by path (names
// escaped as ka-cfb escapes them, joined by '/'); false when the file does
// not open. A stream whose read ends in -1 keeps what was read and gets
// "!broken" appended to its key.
bool library_streams(const std::string &path, std::map<std::string, Bytes> &out);
// The same as olefile reads it (olefile_streams.py); 3 when olefile is not
// installed, 1 when it refuses the file, 0 on success.
int olefile_streams(const std::string &path, std::map<std::string, Bytes> &out);
std::string escape_name(const std::string &name);

// Runs a shell command; returns its exit status and fills out with stdout.
using ka_test::have_command;
using ka_test::run_command;

} // namespace cfbtest

#endif
