// Making and releasing the records and shared blocks of the compound-file
// code: record copies and their buffer windows, the StreamDoc cookie, and
// the release of a root's shared tables.
#include "records.h"

#include "read_state.h"

#include <cstring>

namespace ka::storage {

HTAV copy_record(const TavIO &from) {
    HTAV h = GlobalAlloc(kBlockFlags, sizeof(TavIO));
    if (h)
        std::memcpy(record_of(h), &from, sizeof(TavIO));
    return h;
}

void reset_window(TavIO &t) {
    t.nPos = 0;
    t.nLast = -1;
    t.nBufMax = kWindowMax;
    t.lBufStart = 0;
    t.lFilePos = 0;
}

bool give_own_window(TavIO &copy, const TavIO &parent) {
    copy.nPos = 0;
    if (is_memory_stream(parent))
        return true;
    reset_window(copy);
    copy.bDirty = 0;
    // A buffered stdio stream: the record needs a window of its own. Hook and
    // provider streams keep no buffer, so there is nothing to separate.
    if (parent.bNamed || is_file_stream(parent)) {
        copy.hBuf = GlobalAlloc(kBlockFlags, kWindowSize);
        if (!copy.hBuf) {
            copy.bNamed = 0;
            return false;
        }
        copy.bNamed = 1;
    }
    return true;
}

void release_own_window(TavIO &t) {
    if (t.bNamed && t.hBuf) {
        GlobalFree(t.hBuf);
        t.hBuf = nullptr;
    }
}

void release_shared_tables(TavIO &root) {
    if (root.lpHeader) {
        free_header_copy(root.lpHeader);
        root.lpHeader = nullptr;
    }
    if (root.lpDirCount) {
        tavPtrGlobalFree(root.lpDirCount);
        root.lpDirCount = nullptr;
    }
    free_holder(root.lplpMiniFAT);
    root.lplpMiniFAT = nullptr;
    free_holder(root.lplpFAT);
    root.lplpFAT = nullptr;
    free_holder(root.lplpDir);
    root.lplpDir = nullptr;
    free_holder(root.lplpDIFAT);
    root.lplpDIFAT = nullptr;
}

HGLOBAL NewStreamDoc(HTAV stream) {
    HGLOBAL doc = GlobalAlloc(kBlockFlags, sizeof(StreamDoc));
    if (doc)
        static_cast<StreamDoc *>(GlobalLock(doc))->hStream = stream;
    return doc;
}

HTAV stream_of_doc(HGLOBAL doc) {
    return doc ? static_cast<StreamDoc *>(GlobalLock(doc))->hStream : nullptr;
}

int32_t close_read_record(HTAV h) {
    TavIO *t = record_of(h);
    if (!t)
        return 0;
    forget_chain_position(*t);
    release_own_window(*t);
    if (t->bRoot)
        release_shared_tables(*t);
    GlobalFree(h);
    return 0;
}

} // namespace ka::storage
