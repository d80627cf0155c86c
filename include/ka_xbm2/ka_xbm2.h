/*
 * Everything a host needs to call libka_xbm2.
 *
 * Threads. The library starts no threads and every call runs on the
 * caller's thread; the status callback and stream hooks are called
 * synchronously from inside the call that uses them. Calls may come from
 * several threads at once as long as they work on different objects:
 *
 * - imports and information queries, each import with its own setup record
 *   (filter.h, xbm.h); the host's blocks and its input block may be shared,
 *   since the filter only reads them;
 * - streams, each used by one thread at a time (io.h), except that records
 *   sharing one stdio stream form one unit: a compound file's container with
 *   every storage and stream opened or created in it, the caller's own FILE
 *   of a direct stream, and the process's "stdin" and "stdout";
 * - compound files, each with a container of its own (storage.h); several
 *   containers may read one file at once;
 * - movable memory blocks (compat.h): several threads may lock and read one
 *   block at once;
 * - loading, searching for and releasing libraries (filter.h), each
 *   SharedLib record used by one thread. A library's "szDLLName" buffer,
 *   import_szDLLName for this library, is shared by all of them and holds
 *   the path of whichever load came last.
 *
 * The exported data items are never written by the library after load
 * (except the name buffer) and must not be written by a host. The host must
 * not change the environment (setenv, putenv) while another thread imports
 * or searches for a library, and must not close this library while calls
 * into it run.
 */
#ifndef KA_XBM2_H
#define KA_XBM2_H

#include "compat.h"
#include "filter.h"
#include "io.h"
#include "storage.h"
#include "types.h"
#include "xbm.h"

#endif
