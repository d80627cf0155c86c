// Internal interface of the compound-file writer.
//
// A file being written keeps its header, FAT, mini FAT and directory in
// memory until the root storage is closed. Every record of the file reaches
// them through holders (a block whose first word is the array's address), so
// an array can be reallocated as it grows and every copy of a record sees the
// new one. The writer keeps a little more state than the holders carry, so
// that its work stays linear in the data written:
//
//   lpDirCount block (WriterShared)   the entry count, then the mini stream's
//                                     last sector and chain length, the
//                                     number of created streams still open,
//                                     the table holders and how far the
//                                     container file's blocks are allocated
//                                     ahead of the writes
//   hWriteBuf block (WriteState)      the write buffer's address, then the
//                                     last sector of the stream's FAT chain
//                                     and of its mini chain, and the sector
//                                     of the last in-place rewrite
//
// Table arrays are blocks of the pointer family; their capacity is the
// block's size, which can exceed the entries in use.
//
// Failures. Every exported writer function turns a failed memory request or
// container call into its failure value and releases what it made; no C++
// exception leaves it. What the file holds then:
//   - a creation that fails (null) leaves no trace: no entry, no bytes (a
//     root that fails leaves the container and its record as they were);
//   - a write or flush that fails (a table that cannot grow, a container
//     write, flush or seek that fails) marks the file failed: the root's
//     close still writes directory, tables and header, but returns -1; a
//     write of bytes gathered for a file container (append.cc) may fail
//     only when they are written out (at the writer's next call on the
//     container, or a caller's read, seek, flush or close of it), which
//     then marks the file failed;
//   - a root's close that fails for its own reasons stops where it failed
//     and returns -1: the header may still be the placeholder of zeros;
//   - a root's close that returns 0 has written, and flushed out of the
//     container's buffer, a whole file holding every entry whose creation
//     succeeded with every byte written to it.
#ifndef KA_STORAGE_WRITE_WRITER_H
#define KA_STORAGE_WRITE_WRITER_H

#include "storage/format.h"
#include "storage/records.h"

#include "ka_xbm2/compat.h"
#include "ka_xbm2/io.h"
#include "ka_xbm2/storage.h"

#include <cstddef>
#include <cstdint>

namespace ka::storage::writer {

constexpr uint32_t kWriteBufferSize = 4096;
constexpr uint32_t kMaxNameChars = 31;
// A file being written stays below 2^31 bytes: the largest container end,
// a whole number of sectors, is 2^31 - 512.
constexpr uint64_t kMaxFileEnd = 0x80000000ull - kSectorSize;

// File-wide state behind lpDirCount. nCount must stay the first word: the
// record's lpDirCount is documented as the holder of the entry count.
struct WriterShared {
    uint32_t nCount;       // directory entries made so far
    uint32_t nMiniTail;    // last sector of the mini stream's chain, or FREESECT
    uint32_t nMiniChain;   // sectors in the mini stream's chain
    uint32_t nOpenStreams; // created streams not yet closed
    uint32_t bFailed;      // a flush lost data: the root's close reports -1
    // The table holders, also reached from here: the records of created
    // streams do not carry them (see tavCreateStream).
    uint32_t **lplpFAT;
    uint32_t **lplpMiniFAT;
    void *lpOpen;     // the file's open storage and stream records (created_records.cc)
    void *lpChildren; // the ordered index of every storage's children (children.cc)
    // Blocks of the container's file allocated ahead of the writes, from
    // the file's start up to this offset (append.cc), and whether that was
    // tried: kNotTried, kAllocating, or kStopped once it failed (a failed
    // allocation may still have allocated part of its range).
    uint32_t nAllocatedTo;
    uint32_t nAllocation;
    // Appends gathered for the container's file (append.cc): nGatherUsed
    // bytes from file offset nGatherStart on, in a block of 256 KiB made
    // when first needed.
    uint8_t *lpGather;
    uint32_t nGatherStart;
    uint32_t nGatherUsed;
};
constexpr uint32_t kNotTried = 0, kAllocating = 1, kStopped = 2;
static_assert(offsetof(WriterShared, nCount) == 0);

// Per-stream state behind hWriteBuf. lpBuffer must stay the first word: the
// block is documented as holding the write buffer's address.
struct WriteState {
    uint8_t *lpBuffer;       // the 4096-byte write buffer
    uint32_t nLastSector;    // last sector of the stream's FAT chain, or FREESECT
    uint32_t nLastMini;      // last mini sector of its mini chain, or FREESECT
    uint32_t nRewriteIndex;  // chain position of nRewriteSector
    uint32_t nRewriteSector; // sector of the last in-place rewrite, or FREESECT
};
static_assert(offsetof(WriteState, lpBuffer) == 0);

// --- tables (fat_table.cc) ---

// Grows a table (FAT or mini FAT) held in *holder so that entry index exists:
// when index >= *numSectors * 128 the array is extended to hold index + 128
// entries (capacity grows geometrically), entries index to index + 127 become
// FREESECT and *numSectors rises by 1. Index 0 grows only a table without
// an array. Returns false, with the table and the count unchanged, when
// memory runs out or the size is out of range.
bool ensure_entry(uint32_t *numSectors, uint32_t **holder, uint32_t index);

// Sets table[index] = value after ensure_entry; false when the growth fails.
bool set_entry(uint32_t *numSectors, uint32_t **holder, uint32_t index, uint32_t value);

// The FAT region written at close: F FAT sectors (all listed in the DIFAT and
// counted in the header) followed by D DIFAT sectors.
struct FatPlan {
    uint32_t nFat;   // F
    uint32_t nDifat; // D
};

// Plans the region for n FAT sectors in use and the region starting at
// sector f0, so that the F sectors cover every sector of the finished file
// (f0 + F + D of them) and D is exactly what the DIFAT needs.
FatPlan plan_fat_region(uint32_t n, uint32_t f0);

// --- directory (link.cc, balance.cc) ---

// The name of a new entry: 8-bit characters (the exported functions'
// names), kept one byte a character until the root's close widens them, or
// UTF-16 units (memFlags kWideName), kept as the file will hold them. Either
// way at most kMaxNameChars, and no zero among them.
struct EntryName {
    const char *bytes;     // the 8-bit name, or null for units
    const char16_t *units; // the UTF-16 name when bytes is null
    uint32_t length;       // characters or units
};

// Unit i (below 32) of an in-memory entry's name: a byte of an 8-bit name
// (zero-extended), a unit of a wide one.
inline uint16_t name_unit(const DirEntry &e, uint32_t i) {
    if (e.memFlags & kWideName)
        return static_cast<uint16_t>(e.name[2 * i] | e.name[2 * i + 1] << 8);
    return e.name[i];
}

// Order of names in a sibling tree: by nameLength, then by the name's units
// (name_unit) with ASCII letters upper-cased. Negative, 0 or positive.
int compare_entries(const DirEntry &a, const DirEntry &b);

// The ordered index of the children of every storage (children.cc), which
// makes the duplicate test and the linking of a new entry O(log n).
// start_child_index makes it with the root (false when memory runs out),
// end_child_index frees it. add_child enters entry index, whose name is
// already in the directory, among parent's children and links it into
// parent's sibling tree where LinkDirEntry's walk would put it; it returns
// the link it set, or null (nothing changed) when memory runs out or a
// sibling has an equal name in the tree's order. cancel_child undoes it (the
// entry, still a leaf, is unlinked).
bool start_child_index(WriterShared &shared);
void end_child_index(WriterShared &shared);
uint32_t *add_child(WriterShared &shared, void *dirHolder, uint32_t parent, uint32_t index);
void cancel_child(WriterShared &shared, DirEntry *dir, uint32_t parent, uint32_t index, uint32_t *link);

// Where LinkDirEntry links entry newIndex below parentIndex: the empty link
// its walk ends at, or null when the entry is already in the tree or an
// entry with an equal name is. bytes: the names are compared as 8-bit
// strings whatever memFlags says (the exported LinkDirEntry's order);
// otherwise in compare_entries order.
uint32_t *tree_slot(DirEntry *dir, uint32_t newIndex, uint32_t parentIndex, bool bytes);

// Re-links the children of every storage (and the root) into balanced,
// validly coloured red-black trees, in compare_entries order. The root entry
// (index 0) becomes black. False when memory runs out (the trees already
// re-linked are valid; the others are as they were).
bool balance_all(DirEntry *dir, uint32_t count);

// --- records ---

inline WriterShared *shared_of(const TavIO &r) { return reinterpret_cast<WriterShared *>(r.lpDirCount); }
inline DirEntry *directory_of(const TavIO &r) { return r.lplpDir ? static_cast<DirEntry *>(*r.lplpDir) : nullptr; }
inline WriteState *write_state_of(const TavIO &r) {
    return r.hWriteBuf ? static_cast<WriteState *>(GlobalLock(r.hWriteBuf)) : nullptr;
}

// The container's current position (its end between operations), or
// UINT32_MAX when the stream cannot tell.
uint32_t container_pos(HTAV container);

// Checked container I/O (stream_write.cc). Every write the writer makes goes
// through put_all, which continues a short write from where it stopped for
// as long as the container takes bytes, and returns the bytes taken (n when
// all were). flush_container writes the container's buffer out (false when
// that fails), seek_to moves it to pos (false unless it got there). lost
// tells that the stream layer recorded a failed write on the container since
// it was opened (nError): a buffered container takes bytes into its window
// and writes them at a later flush or seek, whose failure only that record
// shows.
uint32_t put_all(HTAV container, const void *data, uint32_t n);
// put_all without writing out what append_bytes gathered first: for bytes
// that go on from the gathered ones into the container's window.
uint32_t write_through_window(HTAV container, const void *data, uint32_t n);
bool flush_container(HTAV container);
bool seek_to(HTAV container, uint32_t pos);
bool lost(HTAV container);
// tavSeek(container, 0, 2): the container at the file's end, and that end.
int32_t seek_end(HTAV container);

// True when sectors more sectors can be appended at the container's end
// while leaving room for everything the close still has to write.
bool room_for(const TavIO &r, uint64_t sectors);

// Appends bytes (a multiple of 512, or padded by zeros the caller holds) as
// consecutive sectors at the container's end, growing the FAT and linking
// them to the end of the stream's chain. Returns the bytes of the whole
// sectors written; on a failure the file is marked failed.
uint32_t append_sectors(TavIO &r, WriteState &st, const uint8_t *data, uint32_t bytes);

// The two halves of append_sectors (flush.cc). claim_sectors finds the
// `pieces` consecutive sectors that the next bytes at the container's end
// take and grows the FAT to hold them: the first one's number, or FREESECT
// when the file would reach 2^31 bytes or the FAT cannot grow (nothing is
// linked then; the FAT may have grown by free entries, as the write would
// have grown it). link_sectors links `count` sectors from first on, once
// they hold the stream's bytes, to the end of the stream's chain.
uint32_t claim_sectors(const TavIO &r, uint32_t pieces);
void link_sectors(TavIO &r, WriteState &st, uint32_t first, uint32_t count);

// What a write of whole buffers' worth (n bytes, a multiple of 4096) from
// the stream's buffer start leaves once its sectors are linked: the stream
// moved on by n, its size and its entry's size raised to the new position,
// the write buffer empty at the new buffer start (stream_write.cc).
void move_past_run(TavIO &r, WriteState &st, uint32_t n);

// Appends n bytes at the container's end (append.cc): put_all's result,
// with the same bytes at the same offsets and the container's window as
// put_all leaves it. A container that is a file the library opened itself
// takes what its window's flushes would write, from large runs and the
// appends after them, gathered in writes of 256 KiB at 256 KiB boundaries of
// the file, and has its blocks allocated ahead of the writes (all recorded
// in shared).
uint32_t append_bytes(WriterShared &shared, HTAV container, const uint8_t *data, uint32_t n);

// Writes out what append_bytes gathered for the container, if anything (a
// failure marks the file failed, and settle is false then); the container's
// window and position stay. Every operation on the container other than
// append_bytes begins with it: put_all, flush_container, seek_to and
// seek_end do, and so do a caller's reads, seeks, flushes, refills and
// closes of the container (the stream layer's settle route).
// settle_if_moved does it only when the container's window no longer
// begins at the gathered bytes' end (a caller's write flushed it):
// container_pos begins with it.
bool settle(HTAV container);
void settle_if_moved(HTAV container);

// At the root's close, once everything is written: settles the container,
// frees the gathering buffer, and gives back the blocks allocated beyond
// the end of the container's file (its length and bytes stay).
void end_appends(WriterShared &shared, HTAV container);

// The open records of a file (created_records.cc). start_open_set makes the
// set when the root is made; add_open and remove_open keep it as storages
// and streams are created and closed (add_open fails when memory runs out);
// close_open_records, at the root's close, flushes the streams still open
// and detaches every open record from the tables, then frees the set.
bool start_open_set(WriterShared &shared);
void drop_open_set(WriterShared &shared); // frees the set of a file that never started
bool add_open(const TavIO &r, HTAV h);
void remove_open(const TavIO &r, HTAV h);
void close_open_records(TavIO &root);

// The final flush of a created stream (docClose's): what its buffer holds
// goes to regular sectors or to the mini stream.
void finish_stream(HTAV h, TavIO &r);

// The close of the root of a file being written (finish_file.cc): writes
// directory, mini FAT, FAT region, DIFAT and header. 0 or -1.
int32_t close_written_root(TavIO &root);

} // namespace ka::storage::writer

#endif
