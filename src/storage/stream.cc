// Streams inside a storage as ordinary stream handles: tavOpenStream builds
// the stream record and hands out a hook stream whose hook, StreamDocProc,
// routes reads, writes, seeks and the close to the storage code; the
// StreamDoc block is the hook's cookie.
#include "directory.h"
#include "records.h"

#include "ka_xbm2/storage.h"

namespace ka::storage {

intptr_t StreamDocProc(void *cookie, int32_t op, void *arg, int32_t n) {
    if (op == TAV_HOOK_OPEN)
        return reinterpret_cast<intptr_t>(cookie);
    if (!cookie || op < TAV_HOOK_READ || op > TAV_HOOK_CLOSE)
        return -1;
    HTAV stream = stream_of_doc(cookie);
    // The doc functions' 32-bit results are passed on sign-extended.
    switch (op) {
    case TAV_HOOK_READ:
        return static_cast<int32_t>(docRead(stream, arg, static_cast<uint32_t>(n)));
    case TAV_HOOK_WRITE:
        return static_cast<int32_t>(docWrite(stream, arg, static_cast<uint32_t>(n)));
    case TAV_HOOK_SEEK:
        return arg ? static_cast<int32_t>(docSeek(stream, *static_cast<int32_t *>(arg), n)) : -1;
    default: { // close
        const int32_t result = docClose(stream);
        GlobalFree(cookie);
        return result;
    }
    }
}

namespace {

HTAV open_stream(HTAV storage, const char *name) {
    TavIO *parent = record_of(storage);
    if (!parent || parent->bDocIO == 0 || parent->bIsStream == 1)
        return nullptr;
    HTAV h = copy_record_for_reading(*parent);
    if (!h)
        return nullptr;
    TavIO *t = record_of(h);
    t->bRoot = 0;
    route_to_entry(*t);
    t->bIsStream = 1;
    t->hDoc = nullptr;
    if (LookupDirEntry(h, name, kTypeStream) != 0) {
        release_own_window(*t);
        GlobalFree(h);
        return nullptr;
    }
    t->hDoc = NewStreamDoc(h);
    if (!t->hDoc) {
        release_own_window(*t);
        GlobalFree(h);
        return nullptr;
    }
    TavSource src{};
    src.lpSource = t->hDoc;
    src.fp = nullptr;
    src.lpfnHook = StreamDocProc;
    HTAV handle = tavOpen(nullptr, &src, TAV_READ);
    if (!handle) {
        GlobalFree(t->hDoc);
        close_read_record(h);
        return nullptr;
    }
    return handle;
}

} // namespace

} // namespace ka::storage

// A stream handle for reading the stream `name` of `storage` (a handle from
// tavOpenStorage or tavOpenStorage_ex), or null. Read it with tavRead and
// tavSeek; close it with tavCloseStream before the storage.
extern "C" HTAV tavOpenStream(HTAV storage, const char *name) {
    return ka::storage::open_stream(storage, name);
}

// Closes a stream handle; the result is tavClose's.
extern "C" int32_t tavCloseStream(HTAV stream) { return tavClose(stream); }
