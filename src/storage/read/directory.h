// The directory of a compound file as the reader searches it.
//
// The directory is a chain of sectors holding four 128-byte entries each;
// entry i lies in the chain's (i / 4)-th sector. The children of a storage
// form a binary tree through leftSibling and rightSibling, rooted at the
// storage's child. A lookup searches that tree exhaustively in pre-order
// (an entry, then its whole left subtree, then its whole right subtree),
// never relying on the tree's name order, and the first entry that matches
// wins: with the wanted type 5 any root entry; any empty entry (type 0)
// reached through a link; any entry whose name equals the asked name with
// ASCII letters compared without case. An entry that cannot be read, or
// whose nameLength exceeds 64, is no match and hides its subtrees.
//
// Mended faults: the search runs without recursion and without a depth
// limit, so entries of the sibling lists that other writers make (thousands
// of entries deep) are found; it visits each entry at most once, which also
// ends it on cycles and on subtrees that are linked from two places.
//
// Speed: entries are read from the file once and kept; the first lookup in a
// storage walks its whole tree once and indexes the first match of every
// kind (first empty entry, first root entry, first entry of every folded
// name), so each later lookup there costs one hash probe and gives exactly
// the entry the exhaustive search gives. Storages whose children begin at
// the same entry share one index.
//
// Memory: every container here may run out; a lookup or walk that meets it
// fails (not found, nothing listed) and keeps nothing half-built: the chain
// list, the entries and the indexes are either whole or absent, and the work
// budget counts only walks that finished.
#ifndef KA_STORAGE_READ_DIRECTORY_H
#define KA_STORAGE_READ_DIRECTORY_H

#include "storage/format.h"
#include "storage/tool_interface.h"

#include "ka_xbm2/io.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ka::storage {

// Where the directory is and how entries are read: the record to read
// through (its bDocIO must be 0), the FAT and the first directory sector.
struct DirectorySource {
    HTAV reader;
    const uint32_t *fat; // may be null
    uint32_t fatEntries;
    uint32_t firstDirSector;
    uint32_t fileSectors; // sectors the container holds: bounds the work below
    // Told what cannot be read or followed, and why (read/findings.h); null
    // but for a root opened with open_root_reporting.
    FindingSink *sink = nullptr;
};

// An entry's name as the file holds it (walk_storage_wide, tool_interface.h),
// kept beside the narrowed entry without a request for memory.
struct RawName {
    char16_t units[32];
    uint8_t count;
    std::u16string_view view() const { return {units, count}; }
};

// What reading one directory entry gave (read_dir_entry, below).
enum class EntryRead { kRead, kUnreadable, kHidden };

class Directory {
public:
    // Searches the tree rooted at `start` for `name` (null matches no name)
    // and the wanted type. On success copies the entry into `out` and its
    // index into `sid` and returns true. False as well when memory runs out;
    // what is kept then is only what was read in full, so a later search
    // gives what it would have given.
    bool find(const DirectorySource &src, uint32_t start, const char *name, uint8_t wanted, DirEntry &out,
              uint32_t &sid) noexcept;

    // Visits the entries of the tree rooted at `start` in the search's order,
    // each at most once, leaving out those that hide their subtrees. False
    // (nothing visited) once the directory's work budget is spent, and
    // (after some visits) when memory runs out or `visit` throws. With a
    // sink in `src`, every walk (a lookup's included) also reports the links
    // it does not follow and the entries it reaches twice.
    bool walk(const DirectorySource &src, uint32_t start, const WideVisit &visit) noexcept;

    // The entry `sid` and its name as the file holds it, read from the file
    // the first time (reported to a sink in `src` as a walk reports it).
    // False when it cannot be read, hides its subtrees, or memory runs out.
    bool at(const DirectorySource &src, uint32_t sid, DirEntry &out, RawName &name) noexcept;

private:
    struct Cached {
        bool good;
        DirEntry entry;
        RawName name;
    };
    struct Hit {
        uint32_t order = kNoStream;
        uint32_t sid = kNoStream;
        void offer(uint32_t o, uint32_t s) {
            if (o < order) {
                order = o;
                sid = s;
            }
        }
    };
    struct Index {
        Hit firstEmpty;
        Hit firstRoot;
        std::unordered_map<std::string, Hit> byName;
    };

    // The entry `sid`, read from the file the first time; null when it
    // cannot be read or hides its subtrees.
    const Cached *entry(const DirectorySource &src, uint32_t sid);
    // Reads the directory chain the first time it is needed; throws
    // std::bad_alloc with nothing changed when its list cannot be had.
    void follow_chain(const DirectorySource &src);
    bool walk_tree(const DirectorySource &src, uint32_t start, const WideVisit &visit);
    // What a walk that reports (a source with a sink) tells of a link it
    // does not follow, and of a tree that leads to an entry twice.
    struct Step;
    bool link_followed(const DirectorySource &src, const Step &step, uint32_t slot) const;
    void report_second_visit(const DirectorySource &src, const Step &step, uint32_t slot, bool onPath) const;
    bool locate(uint32_t k, uint32_t &sector) const;
    void report_entry_place(const DirectorySource &src, uint32_t slot, uint32_t sector, EntryRead read) const;
    Index *index_for(const DirectorySource &src, uint32_t start);
    size_t budget(const DirectorySource &src) const;

    bool chained_ = false;
    std::vector<uint32_t> chain_; // distinct real sectors, in chain order
    uint32_t after_ = kNoStream;  // the value that ended the chain
    bool afterUsable_ = false;    // it may be read as the last sector
    uint32_t slots_ = 0;          // entry indices the chain can hold (after aliasing)
    // Entries read so far. Only entries the searches reach are kept, so what
    // is held is bounded by what was read, not by what the chain claims.
    std::unordered_map<uint32_t, Cached> entries_;
    std::unordered_map<uint32_t, Index> indexes_;
    // Entries visited by all walks together. In a sound file every entry
    // lies in one storage's tree, so walking every storage once visits each
    // entry once; a crafted file whose storages share parts of one long tree
    // could make every lookup walk nearly all of it. Once the visits exceed
    // a few times what the file can hold, further walks are refused (their
    // lookups find nothing), so such a file fails fast.
    size_t work_ = 0;
};

// The key under which lookups compare a name, fold_name, and an entry's own
// name, entry_name, are declared in storage/tool_interface.h.

// Reads entry `sid` as one record through src.reader into `e` (cleared
// first), keeping its name as the file holds it in `name` and narrowing it
// to 8 bits in place. kUnreadable when it cannot be read, kHidden when its
// nameLength exceeds 64: the entry is no match then and hides its subtrees.
// A source with a sink hears of a name length over 64, and of a type or a
// name length that the format does not know.
EntryRead read_dir_entry(const DirectorySource &src, uint32_t sector, uint32_t sid, DirEntry &e, RawName &name);

// ---- The lookup that opens storages and streams. The walk that tools use
// to list a storage's children in the order the lookup sees them is
// walk_storage (storage/tool_interface.h).

// Searches the children of the entry that record h stands for (from its
// nChildDid) for `name` and the wanted type, and records the entry found in
// h: lStartSect, lStreamSize and nChildDid, and for a root record lMiniStart
// and lMiniSize. Returns 0 when found, 1 when not (also when memory ran
// out). h's bDocIO is 1 after. Never throws.
int32_t LookupDirEntry(HTAV h, const char *name, uint8_t wanted) noexcept;

// The search behind LookupDirEntry, from directory index *sid: 0 with the
// entry in *e and its index in *sid when found, 1 when not. `depth` is
// accepted for the interface's sake; the search has no depth limit (see
// directory.h). h's bDocIO must be 0 while it runs.
int32_t FindDirEntry(HTAV h, const char *name, uint32_t *sid, DirEntry *e, uint8_t wanted, uint32_t depth) noexcept;

// As LookupDirEntry, for the entry with index sid (one the walk of h's
// storage gave) when its type is `wanted`: 0 when it is, 1 when not or when
// it cannot be read. Never throws.
int32_t LookupDirEntryAt(HTAV h, uint32_t sid, uint8_t wanted) noexcept;

} // namespace ka::storage

#endif
