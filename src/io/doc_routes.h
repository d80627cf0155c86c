// The compound-file routes of the stream layer.
//
// A record whose bDocIO is 1 and that has neither a hook nor a provider is
// read and positioned by the compound-file code: tavRead and tavSeek hand it
// to the routes read and seek below (the compound-file code's docRead and
// docSeek). A file record that the compound-file code is writing a file into
// (its lpDirCount set) may have bytes of that file held back by the writer;
// before the stream layer reads, positions, flushes, refills or closes such a
// record for a caller, it hands the record to the third route, settle, which
// writes them out, so that the caller finds the file as if they had gone
// through the record's window (a flush or close whose write of them fails
// returns -1, as one whose window's write fails does).
//
// The stream layer lies beneath the compound-file code and never names it.
// Instead this header declares the routes' shape and a linker section,
// ka_doc_routes; the compound-file code places its one DocRoutes entry in
// that section (KA_DOC_ROUTES_ENTRY), and the stream layer finds the entry
// through the bounds the linker gives every such section, __start_ka_doc_routes
// and __stop_ka_doc_routes.
//
// Why the routes live there, and not in the record or in a table filled at
// run time:
//   - the TavIO record's layout is fixed (224 bytes, every field spoken
//     for), so the record cannot carry them;
//   - a record whose bDocIO a host set itself reaches the same routes as the
//     records the compound-file code makes, and it may do so before any
//     compound-file function has run, so nothing can wait to be registered;
//   - the library has no start-up code: the entry is constant data that the
//     loader relocates, like the filter's entry table, and no code runs to
//     put it in place.
// The section is named by a plain identifier so that the linker defines the
// bounds; they are weak, so a program linked without the compound-file code
// has no entry. There a routed read delivers nothing (0) and a routed seek
// fails (-1): no compound-file record can exist in such a program.
//
// The entry sits in the same object as the code that marks records routed,
// so that a program taking the storage code from a static archive gets the
// entry whenever it can make such records; the writer holds bytes back only
// where it finds the entry.
#ifndef KA_IO_DOC_ROUTES_H
#define KA_IO_DOC_ROUTES_H

#include "record.h"

#include <cstdint>

namespace ka::io {

struct DocRoutes {
    // Reads up to n bytes of the entry behind the record from its position
    // on: the count delivered, 0 when nothing can be read, 0xFFFFFFFF when
    // the entry's data is broken (tavRead passes it on as -1).
    uint32_t (*read)(HTAV h, void *buf, uint32_t n);
    // Sets the entry position (origin 0, 1 or 2) and returns it, or
    // 0xFFFFFFFF for another origin.
    uint32_t (*seek)(HTAV h, int32_t offset, int32_t origin);
    // Writes out what the writer holds back for the file record h, if
    // anything; h's window and position stay where its caller sees them.
    // False when that write failed (the record's nError is then -1).
    bool (*settle)(HTAV h);
};

} // namespace ka::io

// Defines the one entry of the section; used once, by the compound-file code.
#define KA_DOC_ROUTES_ENTRY(name, read_fn, seek_fn, settle_fn)                                                         \
    __attribute__((section("ka_doc_routes"), used)) const ka::io::DocRoutes name { read_fn, seek_fn, settle_fn }

extern "C" {
extern const ka::io::DocRoutes __start_ka_doc_routes __attribute__((weak, visibility("hidden")));
extern const ka::io::DocRoutes __stop_ka_doc_routes __attribute__((weak, visibility("hidden")));
}

namespace ka::io {

// The routes of the compound-file code, or null when the program has none.
inline const DocRoutes *doc_routes() {
    return &__start_ka_doc_routes != &__stop_ka_doc_routes ? &__start_ka_doc_routes : nullptr;
}

// Hands a file record that a compound file is being written into to the
// settle route (see above); other records pass untouched. False when bytes
// held back could not be written out.
inline bool settle_held_bytes(HTAV h, const TavIO &t) {
    if (t.lpDirCount) [[unlikely]]
        if (const DocRoutes *routes = doc_routes())
            return routes->settle(h);
    return true;
}

} // namespace ka::io

#endif
