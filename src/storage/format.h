// The on-disk layout of a compound file (structured storage, version 3), as
// the reader and the writer of this folder see it: the special sector
// values, the sizes that never change, the header record and the directory
// entry record in the memory layout that the structure descriptors give them.
//
// Only 512-byte sectors, 64-byte mini sectors and a 4096-byte mini-stream
// cutoff are handled; every multi-byte value in the file is little-endian.
// Sector n starts at file offset (n + 1) * 512, computed in unsigned 32-bit
// arithmetic.
#ifndef KA_STORAGE_FORMAT_H
#define KA_STORAGE_FORMAT_H

#include "ka_xbm2/storage.h"

#include <cstddef>
#include <cstdint>

namespace ka::storage {

// Special values in the FAT, the mini FAT, the DIFAT and directory links.
// A number is a real sector (or entry) only when it is below the entry count
// of the table it indexes; these are far above any such count.
constexpr uint32_t kFreeSect = CFB_FREESECT;     // free sector; unused DIFAT slot
constexpr uint32_t kEndOfChain = CFB_ENDOFCHAIN; // last sector of a chain
constexpr uint32_t kFatSect = CFB_FATSECT;       // sector holding part of the FAT
constexpr uint32_t kDifSect = CFB_DIFSECT;       // sector holding part of the DIFAT
constexpr uint32_t kNoStream = 0xFFFFFFFFu;      // no sibling, no child

// Fixed sizes of the version-3 layout.
constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kMiniSectorSize = 64;
constexpr uint32_t kMiniStreamCutoff = 4096;     // smaller streams live in the mini stream
constexpr uint32_t kEntriesPerTableSector = 128; // FAT and mini FAT entries per sector
constexpr uint32_t kDirEntrySize = 128;          // a directory entry on disk
constexpr uint32_t kDirEntriesPerSector = 4;
constexpr uint32_t kHeaderDifatSlots = 109;      // DIFAT entries held by the header
constexpr uint32_t kDifatEntriesPerSector = 127; // plus the next DIFAT sector's number
constexpr uint32_t kHeaderRecordSize = 76;       // header bytes before the DIFAT slots

// Entries of 2^31 bytes or more are never read: positions are 32-bit.
constexpr uint32_t kMaxEntrySize = 0x80000000u;

// Directory entry types.
constexpr uint8_t kTypeEmpty = 0;
constexpr uint8_t kTypeStorage = 1;
constexpr uint8_t kTypeStream = 2;
constexpr uint8_t kTypeRoot = 5;

// A name field holds at most 31 UTF-16 units and the terminating unit.
constexpr uint16_t kMaxNameLength = 64;

// Structure descriptors (stream layer) for the records below.
constexpr const char *kHeaderDesc = "8c16c5s10c8l";
constexpr const char *kDirEntryReadDesc = "64C1S2C3L16C1L2D2L2C"; // first 126 bytes
constexpr const char *kDirEntryDesc = "64C1S2C3L16C1L2D2L2C2C";   // all 128 bytes

// Values checked when a file is opened and written into new files.
constexpr uint8_t kSignatureBytes[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint64_t kSignature = 0xE11AB1A1E011CFD0ull;
constexpr uint32_t kByteOrderAndShift = 0x0009FFFEu; // byteOrder 0xFFFE, sectorShift 9
constexpr uint16_t kByteOrderMark = 0xFFFE;
constexpr uint16_t kSectorShift = 9;
constexpr uint16_t kMiniSectorShift = 6;
constexpr uint16_t kMinorVersion = 0x003E;
constexpr uint16_t kMajorVersion = 3;

// The first 76 bytes of the file, read and written with kHeaderDesc; memory
// and file layouts are the same. The 109 DIFAT slots that follow in the file
// (offsets 76 to 511) are read and written as 32-bit values, not kept here.
//
//   offset size field
//   0      8    signature            D0 CF 11 E0 A1 B1 1A E1
//   8      16   clsid                not interpreted
//   24     2    minorVersion         not checked
//   26     2    majorVersion         not checked
//   28     2    byteOrder            0xFFFE
//   30     2    sectorShift          9 (512-byte sectors)
//   32     2    miniSectorShift      6 (64-byte mini sectors)
//   34     10   reserved             not checked
//   44     4    numFatSectors        FAT sectors listed in the DIFAT
//   48     4    firstDirSector       first sector of the directory chain
//   52     4    transactionSignature not checked
//   56     4    miniStreamCutoff     4096
//   60     4    firstMiniFatSector   first sector of the mini FAT chain
//   64     4    numMiniFatSectors    sectors in the mini FAT chain
//   68     4    firstDifatSector     first DIFAT sector
//   72     4    numDifatSectors      DIFAT sectors
struct StorageHeader {
    uint8_t signature[8];
    uint8_t clsid[16];
    uint16_t minorVersion;
    uint16_t majorVersion;
    uint16_t byteOrder;
    uint16_t sectorShift;
    uint16_t miniSectorShift;
    uint8_t reserved[10];
    uint32_t numFatSectors;
    uint32_t firstDirSector;
    uint32_t transactionSignature;
    uint32_t miniStreamCutoff;
    uint32_t firstMiniFatSector;
    uint32_t numMiniFatSectors;
    uint32_t firstDifatSector;
    uint32_t numDifatSectors;
};
static_assert(sizeof(StorageHeader) == kHeaderRecordSize);
static_assert(offsetof(StorageHeader, minorVersion) == 24);
static_assert(offsetof(StorageHeader, byteOrder) == 28);
static_assert(offsetof(StorageHeader, reserved) == 34);
static_assert(offsetof(StorageHeader, numFatSectors) == 44);
static_assert(offsetof(StorageHeader, miniStreamCutoff) == 56);
static_assert(offsetof(StorageHeader, numDifatSectors) == 72);

// A directory entry in memory: the 128 file bytes laid out by kDirEntryDesc
// (136 bytes, the doubles aligned to 8). The reader fills the first 126 file
// bytes with kDirEntryReadDesc into a zeroed record; the writer keeps its
// in-memory directory as an array of these and writes all 128.
//
//   memory file size field
//   0      0    64   name          UTF-16LE units (the writer keeps 8-bit
//                                  names until the root's close widens
//                                  them; see memFlags)
//   64     64   2    nameLength    bytes of name including the zero unit
//   66     66   1    type          0 empty, 1 storage, 2 stream, 5 root
//   67     67   1    colour        0 red, 1 black; not interpreted
//   68     68   4    leftSibling   entry index, or kNoStream
//   72     72   4    rightSibling  entry index, or kNoStream
//   76     76   4    child         root of the child tree, or kNoStream
//   80     80   16   clsid
//   96     96   4    stateBits
//   100    -    4    (zero padding in memory)
//   104    100  8    creationTime  never interpreted
//   112    108  8    modifiedTime  never interpreted
//   120    116  4    startSector   first sector, or first mini sector
//   124    120  4    size          low 32 bits of the length
//   128    124  2    sizeHigh[0]   high half of the 64-bit length: two raw
//   130    126  2    sizeHigh[1]   2-byte fields, never interpreted
//   132    -    4    memFlags      in memory only, never in the file:
//                                  kWideName when the writer holds the
//                                  name as UTF-16LE already; 0 otherwise
struct DirEntry {
    uint8_t name[64];
    uint16_t nameLength;
    uint8_t type;
    uint8_t colour;
    uint32_t leftSibling;
    uint32_t rightSibling;
    uint32_t child;
    uint8_t clsid[16];
    uint32_t stateBits;
    uint32_t pad0;
    double creationTime;
    double modifiedTime;
    uint32_t startSector;
    uint32_t size;
    uint16_t sizeHigh[2];
    uint32_t memFlags;
};

// memFlags: the name field holds UTF-16LE units, not one byte a character.
constexpr uint32_t kWideName = 1;
static_assert(sizeof(DirEntry) == 136);
static_assert(offsetof(DirEntry, nameLength) == 64);
static_assert(offsetof(DirEntry, type) == 66);
static_assert(offsetof(DirEntry, leftSibling) == 68);
static_assert(offsetof(DirEntry, child) == 76);
static_assert(offsetof(DirEntry, clsid) == 80);
static_assert(offsetof(DirEntry, stateBits) == 96);
static_assert(offsetof(DirEntry, creationTime) == 104);
static_assert(offsetof(DirEntry, modifiedTime) == 112);
static_assert(offsetof(DirEntry, startSector) == 120);
static_assert(offsetof(DirEntry, size) == 124);
static_assert(offsetof(DirEntry, sizeHigh) == 128);

// File offset of sector s, in the format's unsigned 32-bit arithmetic (a
// huge sector number wraps, as the format's writers and readers compute it).
constexpr uint32_t sector_offset(uint32_t s) { return (s + 1u) * kSectorSize; }

// File position of byte `within` of sector s, for reading. False when the
// position lies beyond what the stream layer's signed 32-bit offsets reach:
// such a sector cannot be in any file this library reads, and wrapping its
// offset (as sector_offset does) would land on the header or on another
// sector, so the reader never reads it.
constexpr bool sector_position(uint32_t s, uint32_t within, uint32_t &out) {
    const uint64_t p = (uint64_t{s} + 1) * kSectorSize + within;
    if (p >= 0x80000000ull)
        return false;
    out = static_cast<uint32_t>(p);
    return true;
}

// The last sector whose first byte has a file position (sector_position).
constexpr uint32_t kLastPlacedSector = 0x80000000u / kSectorSize - 2;
static_assert(uint64_t{kLastPlacedSector + 1} * kSectorSize < 0x80000000ull);
static_assert(uint64_t{kLastPlacedSector + 2} * kSectorSize >= 0x80000000ull);

// Entry count of a table of `sectors` sectors, saturated instead of wrapping.
constexpr uint32_t table_entries(uint32_t sectors) {
    const uint64_t n = uint64_t{sectors} * kEntriesPerTableSector;
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

} // namespace ka::storage

#endif
