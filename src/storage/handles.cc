// The handles of both sides: the StreamDoc cookie of a stream handle and
// its hook, StreamDocProc, which routes reads, writes, seeks and the close to
// the storage code, and the closes of the records behind stream handles
// (docClose) and of stream and storage handles, each handing the record to
// the side that made it. A storage
// being written (a write bit in its open flags and a directory being built)
// goes to the writing side, whose root close completes the file; every other
// storage, those opened for reading among them even when their container was
// opened for writing, only releases what it owns. Also the count of refused
// memory requests that programs read (tool_interface.h).
#include "records.h"
#include "tool_interface.h"

#include "compat/alloc_fault.h"
#include "compat/no_throw.h"

#include "ka_xbm2/storage.h"

namespace ka::storage {

HGLOBAL NewStreamDoc(HTAV stream) {
    HGLOBAL doc = GlobalAlloc(kBlockFlags, sizeof(StreamDoc));
    if (doc)
        static_cast<StreamDoc *>(GlobalLock(doc))->hStream = stream;
    return doc;
}

HTAV stream_of_doc(HGLOBAL doc) { return doc ? static_cast<StreamDoc *>(GlobalLock(doc))->hStream : nullptr; }

TavIO *stream_record_of(HTAV stream) {
    const TavIO *outer = record_of(stream);
    return outer && outer->lpfnHook == StreamDocProc ? record_of(stream_of_doc(outer->lpHookData)) : nullptr;
}

intptr_t StreamDocProc(void *cookie, int32_t op, void *arg, int32_t n) {
    if (op == TAV_HOOK_OPEN)
        return reinterpret_cast<intptr_t>(cookie);
    if (!cookie || op < TAV_HOOK_READ || op > TAV_HOOK_CLOSE)
        return -1;
    HTAV stream = stream_of_doc(cookie);
    // The doc functions' 32-bit results are passed on sign-extended.
    switch (op) {
    case TAV_HOOK_READ:
        return static_cast<int32_t>(read_doc(stream, arg, static_cast<uint32_t>(n)));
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

uint64_t memory_requests_refused() noexcept { return compat::refused_requests(); }

void note_memory_refused() noexcept { compat::note_refused_request(); }

} // namespace ka::storage

// docClose(record): closes the record behind a storage stream. A created
// stream gets its final flush (regular sectors once it has reached 4096
// bytes, the mini stream otherwise) and loses its write buffer; a stream
// opened for reading loses its own file buffer. The record is released.
// Returns 1 for a stream record, -1 for any other (released all the same).
extern "C" int32_t docClose(HTAV stream) {
    using namespace ka::storage;
    TavIO *r = record_of(stream);
    if (!r)
        return -1;
    if (!r->bIsStream) {
        if (is_building(*r))
            release_created_storage(stream);
        else
            close_read_record(stream);
        return -1;
    }
    // A created stream is told by its write state: a stream opened for
    // reading on a container opened for update inherits the write bit too.
    if (r->hWriteBuf)
        close_created_stream(stream);
    else
        close_read_record(stream);
    return 1;
}

// Closes a stream handle; the result is tavClose's.
extern "C" int32_t tavCloseStream(HTAV stream) { return tavClose(stream); }

// Releases the storage handle in every case. Returns 0, or -1 when the
// close of a file being written failed (or for a null handle).
extern "C" int32_t tavCloseStorage(HTAV storage) {
    using namespace ka::storage;
    TavIO *t = record_of(storage);
    if (!t)
        return -1;
    if (is_written_storage(*t))
        return ka::no_throw<int32_t>(-1, [&] { return close_written_storage(storage); });
    return close_read_record(storage);
}
