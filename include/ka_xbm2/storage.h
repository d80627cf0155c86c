/*
 * Compound files (structured storage, version 3: 512-byte sectors, 64-byte
 * mini sectors, 4096-byte mini-stream cutoff, little-endian values; files
 * and streams below 2^31 bytes). Storages and the streams inside them are
 * stream handles; a stream opened here reads and writes through the
 * ordinary stream functions (io.h).
 *
 * Reading: open the file as a stream (tavOpen), its root storage with
 * tavOpenStorage, storages inside it with tavOpenStorage, streams with
 * tavOpenStream; close streams (tavCloseStream), then storages
 * (tavCloseStorage), then the file (tavClose). Names are 8-bit strings
 * matched with ASCII letters compared without case.
 *
 * Writing: open a new file for writing (tavOpen with TAV_WRITE), create the
 * root with tavCreateStorage(container, null, CFB_ROOT_NAME), then storages
 * and streams (tavCreateStream, written with tavWrite and tavSeek and
 * closed with tavCloseStream); closing the root (tavCloseStorage) writes the
 * directory, tables and header; then close the container (tavClose), which
 * flushes the header out of its buffer. The container must use the default
 * little-endian data format and stand at offset 0 when the root is created.
 *
 * Threads: a container and every storage and stream opened or created on
 * it share the container's stdio stream and tables, so they are used from
 * one thread at a time, as one unit; within that thread they may be used in
 * any order. Compound files with containers of their own may be read and
 * written in different threads at once, and several containers may read
 * one file at once. A file being written must not be opened by any other
 * container until its root storage and container are closed.
 */
#ifndef KA_XBM2_STORAGE_H
#define KA_XBM2_STORAGE_H

#include "types.h"

KA_EXTERN_C_BEGIN

/* Special sector numbers in tables and links. A number is a real sector
 * only when it is below its table's entry count. */
#define CFB_FREESECT 0xFFFFFFFFu /* free sector; unused DIFAT slot */
#define CFB_NOSTREAM 0xFFFFFFFFu /* no entry: a directory link to nothing */
#define CFB_ENDOFCHAIN 0xFFFFFFFEu
#define CFB_FATSECT 0xFFFFFFFDu /* a sector of the FAT */
#define CFB_DIFSECT 0xFFFFFFFCu /* a sector of the DIFAT */

/* Sizes of the version-3 layout: sector n starts at file offset
 * (n + 1) x CFB_SECTOR_SIZE; streams below CFB_MINI_STREAM_CUTOFF bytes live
 * in mini sectors. */
#define CFB_SECTOR_SIZE 512
#define CFB_MINI_SECTOR_SIZE 64
#define CFB_MINI_STREAM_CUTOFF 4096

/* Directory entry types. */
enum { CFB_TYPE_EMPTY = 0, CFB_TYPE_STORAGE = 1, CFB_TYPE_STREAM = 2, CFB_TYPE_ROOT = 5 };

/* The longest name a directory entry holds, in characters. */
#define CFB_MAX_NAME 31
/* The name of a file's root entry. */
#define CFB_ROOT_NAME "Root Entry"

/* ---- Reading ---- */

/*! tavOpenStorage() :
 *  Opens the root storage of the compound file held in the stream `parent`
 *  (a plain stream, in the default data format; any root entry matches,
 *  whatever `name`), or the storage `name` among the children of the
 *  storage handle `parent`. A root open checks the header (signature, byte
 *  order, 512-byte sectors, 64-byte mini sectors, cutoff 4096) and loads the
 *  allocation tables, bounded by the file's size; an open inside a storage
 *  shares its tables. `parent`'s reads are routed as before the call
 *  whatever happens; its position is not kept.
 * @return : a storage handle (itself a stream handle reading the storage's
 *           own entry), released with tavCloseStorage before `parent`; null
 *           for a null parent, when the file is not acceptable, its tables
 *           cannot be loaded, nothing matches, or memory runs out. */
KA_API HTAV tavOpenStorage(HTAV parent, const char *name);

/*! tavOpenStorage_ex() :
 *  As tavOpenStorage; when maxFatSectors is not 0, a file whose header
 *  counts maxFatSectors FAT sectors or more is refused before anything else
 *  is checked.
 * @return : as tavOpenStorage. */
KA_API HTAV tavOpenStorage_ex(HTAV parent, const char *name, uint64_t maxFatSectors);

/*! tavOpenStream() :
 *  Opens the stream `name` among the children of a storage from
 *  tavOpenStorage or tavOpenStorage_ex for reading. The entry's type is not
 *  compared: a storage of that name opens as a stream over its own entry.
 * @return : a stream handle, read with tavRead and tavSeek and released with
 *           tavCloseStream before the storage; null for a storage being
 *           written, for a stream handle, when nothing matches and when
 *           memory runs out. */
KA_API HTAV tavOpenStream(HTAV storage, const char *name);

/*! tavCloseStream() :
 *  Closes a stream handle of tavOpenStream or tavCreateStream (a created
 *  stream gets its final flush); the same as tavClose.
 * @return : tavClose's result (0 for these hook streams; -1 for null). */
KA_API int32_t tavCloseStream(HTAV stream);

/*! tavGetSect() :
 *  Follows the chain from `start` in `table` (a FAT with unit 512, or a mini
 *  FAT with unit 64; `limit` usable entries) to the sector that holds byte
 *  `offset`: offset / unit links, so a cycle cannot lengthen the walk.
 * @return : that sector; a value not below limit (end of chain, free, out of
 *           range) as soon as one is met, for the caller to see; start
 *           itself when offset < unit, start >= limit, unit is 0 or table is
 *           null. */
KA_API uint32_t tavGetSect(uint32_t start, uint32_t offset, uint32_t unit, const uint32_t *table, uint32_t limit);

/*! tavGetEndSect() :
 *  Walks the chain from `start` to its last sector. Only for chains that
 *  end with CFB_ENDOFCHAIN inside the table (those the writer builds); on
 *  any other chain it reads out of bounds or never returns.
 * @return : the sector whose entry is CFB_ENDOFCHAIN. */
KA_API uint32_t tavGetEndSect(uint32_t start, const uint32_t *table);

/*! docRead() :
 *  Reads up to `n` bytes of the entry behind a storage record (normally
 *  reached through tavRead on a stream handle) from its position on, and
 *  advances the position by the bytes delivered. Only bytes the file holds
 *  are delivered; a chain that comes back to a sector it passed is broken
 *  there.
 * @return : the bytes delivered; 0 at the end, for n = 0, for an entry of
 *           2^31 bytes or more, when the read starts beyond the chain, and
 *           for a null record; 0xFFFFFFFF (-1) when a regular (4096 bytes or
 *           more) entry's chain ends or breaks before its data, when the
 *           table it needs is missing, or when the file ends before the
 *           first byte could be delivered (bytes already copied stay in
 *           buf). A small entry whose chain ends early gives what it read. */
KA_API uint32_t docRead(HTAV stream, void *buf, uint32_t n);

/*! docSeek() :
 *  Sets the entry position: `offset` from the start (TAV_SEEK_SET), from the
 *  current position (TAV_SEEK_CUR), or counted back from the end
 *  (TAV_SEEK_END: 10 is ten bytes before the end, the reverse of tavSeek on
 *  files). The result is clamped to 0 .. the entry's size.
 * @return : the new position; 0xFFFFFFFF for another origin (nothing
 *           changes) or a null record. */
KA_API uint32_t docSeek(HTAV stream, int32_t offset, int32_t origin);

/* ---- Writing ---- */

/*! tavCreateStorage() :
 *  With a null `parent`, starts a new compound file on the writable stream
 *  `container` (at offset 0): sets up the header, FAT, mini FAT and
 *  directory in memory, writes the 512-byte header placeholder and makes
 *  the root entry `name` (give CFB_ROOT_NAME). With a `parent` (a storage of
 *  a file being built) adds the storage `name` to it; `container` must then
 *  still be given but is not used.
 * @return : the storage handle, released with tavCloseStorage (the root's
 *           close completes the file); null for a null container or name, a
 *           name longer than CFB_MAX_NAME, a name already used under the
 *           parent (ASCII letters compared without case), a parent not being
 *           built, a file that would reach 2^31 bytes, and when memory runs
 *           out (the directory is then unchanged). */
KA_API HTAV tavCreateStorage(HTAV container, HTAV parent, const char *name);

/*! tavCreateStream() :
 *  Adds the stream `name` to a storage of a file being built and opens it
 *  for writing: tavWrite and tavSeek on the handle reach docWrite and
 *  docSeek; bytes gather in a 4096-byte buffer and go to regular sectors
 *  once it fills, else to the mini stream at the close.
 * @return : a stream handle, released with tavCloseStream before the
 *           storage; null as for tavCreateStorage, and for a stream handle
 *           as `storage`. When memory runs out after the entry was made, the
 *           file keeps an empty stream of that name. */
KA_API HTAV tavCreateStream(HTAV storage, const char *name);

/*! LinkDirEntry() :
 *  Inserts entry `newIndex` into the sibling tree below entry `parentIndex`
 *  of the directory array that `dirHolder` holds (a pointer to the array's
 *  address), in the tree's order: name length first, then the names with
 *  ASCII letters compared without case. An entry whose name the tree holds
 *  already, or that is linked already, stays out. Null holders, and
 *  newIndex equal to parentIndex, do nothing. Both indices must lie in the
 *  array. */
KA_API void LinkDirEntry(uint32_t newIndex, uint32_t parentIndex, void *dirHolder);

/*! docWrite() :
 *  Writes `count` bytes at the position of a created stream (normally
 *  reached through tavWrite on its handle); bytes below what was flushed
 *  already are rewritten in their sectors.
 * @return : count; 0 for count = 0, a null buffer, a record that is not a
 *           created stream (a stream opened for reading stays as it was), a
 *           write that would take the file to 2^31 bytes (nothing is taken),
 *           and when a full buffer cannot be flushed. */
KA_API uint32_t docWrite(HTAV stream, const void *buf, uint32_t n);

/*! tavDocWriteToFAT() :
 *  Flushes what a created stream's buffer holds to regular sectors appended
 *  at the container's end and links them to the stream's chain.
 * @return : the bytes written, a multiple of 512; fewer than buffered (the
 *           buffer then stays as it was) when a write fails or a table
 *           cannot grow; 0 for a record that is not a created stream. */
KA_API uint32_t tavDocWriteToFAT(HTAV stream);

/*! tavDocWriteToMiniFAT() :
 *  Flushes what a created stream's buffer holds to mini sectors continuing
 *  the mini stream (owned by the root entry), giving the mini stream a new
 *  sector when needed. With nothing buffered nothing is done.
 * @return : the bytes written, a multiple of 64; fewer on a failed write or
 *           table growth; 0 for a record that is not a created stream. A
 *           failure makes the root's close report -1. */
KA_API uint32_t tavDocWriteToMiniFAT(HTAV stream);

/*! docClose() :
 *  Closes the record behind a storage stream (reached through tavClose on
 *  its handle) and releases it in every case: a created stream first gets
 *  its final flush (regular sectors once it reached 4096 bytes, else the
 *  mini stream) and its entry its final start sector and size.
 * @return : 1 for a stream record; -1 for any other record and for null. */
KA_API int32_t docClose(HTAV stream);

/*! tavCloseStorage() :
 *  Releases a storage handle in every case. Closing the root of a file
 *  being written completes the file first: streams and storages still open
 *  are finished and detached, then the directory (each storage's sibling
 *  tree balanced), mini FAT, FAT and DIFAT are appended and the header is
 *  rewritten; the file's shared state is released. Other storages only
 *  release what they own; a root opened for reading releases its tables,
 *  so every storage and stream opened in it must be closed before.
 * @return : 0; -1 when writing the file failed (a write, an allocation, or a
 *           failure met by an earlier flush), or for a null handle. */
KA_API int32_t tavCloseStorage(HTAV storage);

/*! SetFatEntry() :
 *  Sets entry `index` of the FAT array that *fatHolder addresses to `value`,
 *  first growing it by 128 free entries (and *numFatSectors by 1) when index
 *  lies at or past its end (index 0 never grows it; a missing array is made
 *  with one sector's worth). The array may move; *fatHolder follows.
 * @return : 1, or 0 when the array cannot grow (it is then unchanged). */
KA_API int32_t SetFatEntry(uint32_t *numFatSectors, uint32_t **fatHolder, uint32_t index, uint32_t value);

/* The file signature (D0 CF 11 E0 A1 B1 1A E1 on disk) and the class ids
 * written into root and storage entries. Read-only for hosts. */
KA_API extern uint64_t SIGNATURE;
KA_API extern uint8_t ROOT_CLASSID[16];
KA_API extern uint8_t STORAGE_CLASSID[16];

KA_EXTERN_C_END

#endif
