// The compound-file code's routes of the stream layer (io/doc_routes.h):
// tavRead and tavSeek on a record whose bDocIO is 1 reach docRead and docSeek,
// and a caller's call on the container of a file being written has the
// writer's held-back bytes written out first.
#include "records.h"
#include "write/writer.h"

#include "io/doc_routes.h"

namespace ka::storage {
namespace {

// A caller reads, positions, flushes, refills or closes a file record through the
// stream layer while a compound file is written into it (the container, or
// a record of the file being written, which carries the same tables): what
// the writer gathered for the container goes out now. False when that write
// failed.
bool settle_for_caller(HTAV h) {
    const TavIO *t = record_of(h);
    if (!t || !t->lpDirCount)
        return true;
    const HTAV container = t->hContainer ? t->hContainer : h;
    const TavIO *c = record_of(container);
    return !c || c->lpDirCount != t->lpDirCount || writer::settle(container);
}

KA_DOC_ROUTES_ENTRY(kDocRoutes, docRead, docSeek, settle_for_caller);

} // namespace

void route_to_entry(TavIO &t) { t.bDocIO = 1; }

} // namespace ka::storage
