// tavCloseStorage: releasing a storage handle. A storage being written (a
// write bit in its open flags and a directory being built) goes to the
// writing side, whose root close completes the file; every other storage,
// those opened for reading among them even when their container was opened
// for writing, only releases what it owns.
#include "records.h"

#include "ka_xbm2/storage.h"

// Releases the storage handle in every case. Returns 0, or -1 when the
// close of a file being written failed (or for a null handle).
extern "C" int32_t tavCloseStorage(HTAV storage) {
    using namespace ka::storage;
    TavIO *t = record_of(storage);
    if (!t)
        return -1;
    if (is_written_storage(*t))
        return close_written_storage(storage);
    return close_read_record(storage);
}
