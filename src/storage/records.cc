// Making and releasing the records of the compound-file code: record copies
// and their buffer windows, and the release of a root's shared tables.
#include "records.h"

#include <cstring>

namespace ka::storage {

HTAV copy_record(const TavIO &from) {
    HTAV h = GlobalAlloc(kBlockFlags, sizeof(TavIO));
    if (h)
        std::memcpy(GlobalLock(h), &from, sizeof(TavIO)); // locked once, as every record is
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
    if (is_memory(parent))
        return true;
    reset_window(copy);
    copy.bDirty = 0;
    // A buffered stdio stream: the record needs a window of its own. Hook and
    // provider streams keep no buffer, so there is nothing to separate.
    if (parent.bNamed || is_file_stream(parent)) {
        copy.hBuf = GlobalAlloc(kBlockFlags, kWindow);
        if (!copy.hBuf) {
            copy.bNamed = 0;
            return false;
        }
        copy.bNamed = 1;
    }
    return true;
}

HTAV copy_record_for_reading(const TavIO &parent) {
    HTAV h = copy_record(parent);
    if (h && !give_own_window(*record_of(h), parent)) {
        GlobalFree(h);
        return nullptr;
    }
    return h;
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

} // namespace ka::storage
