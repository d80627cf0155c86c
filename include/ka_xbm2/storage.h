/*
 * Compound files (structured storage, version 3: 512-byte sectors, 64-byte
 * mini sectors, 4096-byte mini-stream cutoff). Storages and the streams
 * inside them are stream handles; a stream opened here reads and writes
 * through the ordinary stream functions.
 *
 * Threads: a container and every storage and stream opened or created on
 * it share the container's stdio stream and tables, so they are used from
 * one thread at a time, as one unit; within that thread they may be used in
 * any order. Compound files with containers of their own may be read and
 * written in different threads at once, and several containers may read
 * one file at once. A file being written must not be opened by any other
 * container until its root storage and container are closed.
 */
#ifndef KA_XBM2_STORAGE_H
#define KA_XBM2_STORAGE_H

#include "types.h"

KA_EXTERN_C_BEGIN

/* Special sector numbers in tables and links. */
#define CFB_FREESECT 0xFFFFFFFFu   /* free sector; no entry; unused slot */
#define CFB_ENDOFCHAIN 0xFFFFFFFEu
#define CFB_FATSECT 0xFFFFFFFDu
#define CFB_DIFSECT 0xFFFFFFFCu

/* Reading. */
KA_API HTAV tavOpenStorage(HTAV parent, const char *name);
KA_API HTAV tavOpenStorage_ex(HTAV parent, const char *name, uint64_t maxFatSectors);
KA_API HTAV tavOpenStream(HTAV storage, const char *name);
KA_API int32_t tavCloseStream(HTAV stream);
KA_API uint32_t tavGetSect(uint32_t start, uint32_t offset, uint32_t unit, const uint32_t *table,
                           uint32_t limit);
KA_API uint32_t tavGetEndSect(uint32_t start, const uint32_t *table);
KA_API uint32_t docRead(HTAV stream, void *buf, uint32_t n);
KA_API uint32_t docSeek(HTAV stream, int32_t offset, int32_t origin);

/* Writing. */
KA_API HTAV tavCreateStorage(HTAV container, HTAV parent, const char *name);
KA_API HTAV tavCreateStream(HTAV storage, const char *name);
KA_API void LinkDirEntry(uint32_t newIndex, uint32_t parentIndex, void *dirHolder);
KA_API uint32_t docWrite(HTAV stream, const void *buf, uint32_t n);
KA_API uint32_t tavDocWriteToFAT(HTAV stream);
KA_API uint32_t tavDocWriteToMiniFAT(HTAV stream);
KA_API int32_t docClose(HTAV stream);
KA_API int32_t tavCloseStorage(HTAV storage);
KA_API int32_t SetFatEntry(uint32_t *numFatSectors, uint32_t **fatHolder, uint32_t index,
                           uint32_t value);

/* The file signature (D0 CF 11 E0 A1 B1 1A E1 on disk) and the class ids
 * written into root and storage entries. */
KA_API extern uint64_t SIGNATURE;
KA_API extern uint8_t ROOT_CLASSID[16];
KA_API extern uint8_t STORAGE_CLASSID[16];

KA_EXTERN_C_END

#endif
