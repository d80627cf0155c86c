// tavCloseStorage: releasing a storage handle. A storage being written (a
// write bit in its open flags and a directory being built) goes to the
// writing side, whose root close completes the file; every other storage,
// those opened for reading among them even when their container was opened
// for writing, only releases what it owns. The releases of records opened
// for reading and of a root's shared tables live here too.
#include "read_state.h"
#include "records.h"

#include "compat/no_throw.h"
#include "ka_xbm2/storage.h"

namespace ka::storage {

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
