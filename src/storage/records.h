// The records that the reading and the writing side of the compound-file code
// share: how storage and stream records are made from their parent's record,
// the StreamDoc cookie of a stream handle, and the seams between the two
// sides (who marks, closes and releases what). The tables the records share
// are in tables.h.
//
// Records. Every storage handle and every record behind a stream inside a
// storage is a TavIO block made by copying the whole record it derives from
// (copy_record) and then changing fields. Copies share what the parent's
// record points to: the container's stdio stream or hook, the header copy,
// the table holders.
//
// Seams. Each side provides what the shared code and the other side call of
// it, declared here: the reading side (read/) marks and releases the records
// it opens and frees header copies; the writing side (write/) closes the
// storages and streams it builds. Neither side includes the other's headers
// (the layering test checks it).
#ifndef KA_STORAGE_RECORDS_H
#define KA_STORAGE_RECORDS_H

#include "format.h"
#include "tables.h"

#include "io/record.h"

#include "ka_xbm2/compat.h"
#include "ka_xbm2/io.h"

#include <cstdint>

namespace ka::storage {

// The record view of the stream layer: one accessor, one set of kinds and
// constants for both (io/record.h).
using io::is_file_stream;
using io::is_memory;
using io::is_writable;
using io::kBlockFlags;
using io::kWindow;
using io::kWindowMax;
using io::record_of;

// A new record block holding a copy of `from`; null when out of memory.
HTAV copy_record(const TavIO &from);

// Empties a record's file buffer window: next index 0, nothing valid, last
// usable index 12287, buffer start and file position 0.
void reset_window(TavIO &t);

// Prepares the window of a record just copied from `parent` for reading on
// its own: a memory stream keeps the parent's state (its block is the data);
// otherwise the window is emptied, and when the parent reads from a stdio
// stream through a buffer the copy gets a 12288-byte buffer of its own and
// bNamed = 1, which tells every close path to free it. (A copy that shared
// its parent's buffer block would see the other record's bytes under its own
// window state.) False when the buffer cannot be had; the copy then has no
// buffer of its own and must simply be freed.
bool give_own_window(TavIO &copy, const TavIO &parent);

// A new record block holding a copy of `parent` whose window is its own
// (give_own_window); null when the block or the buffer cannot be had.
HTAV copy_record_for_reading(const TavIO &parent);

// Frees a record's own buffer (bNamed set and hBuf present).
void release_own_window(TavIO &t);

// Frees the header copy (with the reader's caches), the directory count, the
// mini FAT, the FAT, the directory and the DIFAT, with their holders, each
// only if present, and clears the fields. Called for records with bRoot = 1.
void release_shared_tables(TavIO &root);

// StreamDoc: the hook cookie of a stream handle opened inside a storage, a
// GlobalAlloc block (flags 0x42) whose only content is the handle of the
// stream record behind it. The stream record's hDoc holds it too.
struct StreamDoc {
    HTAV hStream;
};
// A StreamDoc holding `stream`; null when out of memory.
HGLOBAL NewStreamDoc(HTAV stream);
// The stream record handle of a StreamDoc; null for a null cookie.
HTAV stream_of_doc(HGLOBAL doc);

// The hook of every stream handle inside a storage: op 1 open (returns the
// cookie), 2 read (docRead), 3 write (docWrite), 4 seek (docSeek; arg
// addresses the 32-bit offset, n is the origin), 5 close (docClose, then the
// StreamDoc is freed); anything else, or a null cookie, gives -1.
intptr_t StreamDocProc(void *cookie, int32_t op, void *arg, int32_t n);
// The stream record behind a stream handle inside a storage (one whose hook
// is StreamDocProc); null for any other handle.
TavIO *stream_record_of(HTAV stream);
// docRead itself, which the hook calls directly rather than through the
// exported name.
uint32_t read_doc(HTAV h, void *buf, uint32_t n);

// Marks a record whose data the compound-file code reads: bDocIO 1, so that
// tavRead and tavSeek on its handle take the routes to docRead and docSeek
// (io/doc_routes.h). It is defined beside the routes' entry (routes.cc), so
// every program that can make such a record links the entry too.
void route_to_entry(TavIO &t);

// ---- Provided by the reading side.

// Chain-position cache. docRead keeps, per record, where in its chain the
// last read ended and a read-ahead buffer (read/read_state.h), so a
// sequential read never walks the chain from its start again. A record that
// is released must drop its entry (which frees the buffer);
// close_read_record does it, so every close path that frees a record opened
// for reading goes through close_read_record.
void forget_chain_position(const TavIO &t);

// Releases a record opened for reading (a storage from tavOpenStorage, a
// stream record from tavOpenStream): its chain position, its own buffer,
// the shared tables when bRoot is 1, and the record block. Returns 0.
// docClose's path for streams opened for reading calls this and returns 1.
int32_t close_read_record(HTAV h);

// Frees a header copy of either side (and the reader's state with it).
void free_header_copy(void *lpHeader);

// ---- Provided by the writing side.

// Closes a storage being written (a record with a write bit in dwFlags and a
// directory being built, lplpDir set): the root's close writes the file's
// tail and header; a storage inside a storage writes nothing. Releases the
// handle (and, for the root, the shared tables) in every case. Returns 0, or
// -1 when a write or an allocation failed. tavCloseStorage dispatches to it.
int32_t close_written_storage(HTAV storage);

// The close of a record of a file being built (is_building) behind a stream
// handle, docClose's writing part: release_created_storage releases a
// storage record, close_created_stream gives a created stream (a record with
// a write state, hWriteBuf) its final flush when the file is still being
// built and releases it with its write buffer.
void release_created_storage(HTAV storage);
void close_created_stream(HTAV stream);

// A record that belongs to a file being built (it has the directory).
inline bool is_building(const TavIO &t) { return t.lplpDir != nullptr && t.lpDirCount != nullptr; }

// True when a storage record is one being written (see close_written_storage).
inline bool is_written_storage(const TavIO &t) { return is_writable(t) && t.lplpDir != nullptr; }

} // namespace ka::storage

#endif
