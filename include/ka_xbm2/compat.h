/*
 * Movable memory blocks and ASCII string helpers.
 *
 * A block is one zero-filled heap allocation: a 32-byte GlobalBlock header
 * followed by the data. Its handle is the header's address and its data
 * address never changes while it lives; locks are not counted. Whoever makes
 * a block frees it (GlobalFree, or tavPtrGlobalFree for the pointer family).
 *
 * Threads: no function here keeps state of its own; they are as safe as the
 * C heap beneath them. Several threads may lock and read one block at once:
 * locking writes the back-offset byte only when it is not set yet (the
 * block's first lock), so later locks only read. Writing a block, growing or
 * freeing it while another thread uses it is the caller's race.
 */
#ifndef KA_XBM2_COMPAT_H
#define KA_XBM2_COMPAT_H

#include "types.h"

KA_EXTERN_C_BEGIN

/*
 * Block header, 32 bytes. The last reserved byte, right before the data, is
 * the back-offset byte that GlobalHandle reads to get from data to handle.
 *
 *   offset size field
 *   0      4    dwSize        size requested when the block was made
 *   4      4    dwFlags       flags given when it was made; never interpreted
 *   8      8    nLockCount    always 0
 *   16     8    lpData        address of the first data byte
 *   24     1    cbDataOffset  32, the distance from header to data
 *   25     7    reserved      reserved[6] is the back-offset byte
 */
typedef struct GlobalBlock {
    uint32_t dwSize;
    uint32_t dwFlags;
    uint64_t nLockCount;
    void *lpData;
    uint8_t cbDataOffset;
    uint8_t reserved[7];
} GlobalBlock;

/* A new zero-filled block of size bytes (allocation: (size + 46) & ~7 bytes
 * in all), or null after printing the allocation-failure message. */
KA_API HGLOBAL GlobalAlloc(uint32_t flags, uint32_t size);
/* The block's data pointer (writing its back-offset byte unless it already
 * holds the right value); null for null. */
KA_API void *GlobalLock(HGLOBAL h);
/* Always 0; locks are not counted. */
KA_API int32_t GlobalUnlock(HGLOBAL h);
/* Releases the block (only the header of a wrapping handle); returns null. */
KA_API HGLOBAL GlobalFree(HGLOBAL h);
/* A new block holding the old one's first min(old, new) bytes; the old block
 * is freed. On failure null, and the old block is left untouched. */
KA_API HGLOBAL GlobalReAlloc(HGLOBAL h, uint32_t size, uint32_t flags);
/* The handle owning a data pointer obtained from GlobalLock; null for null. */
KA_API HGLOBAL GlobalHandle(const void *p);
/* The size requested when the block was made. */
KA_API uint32_t GlobalSize(HGLOBAL h);
/* The argument, or 65536 for 0. */
KA_API uint32_t GlobalCompact(uint32_t request);
/* A header-only handle whose data is the caller's memory p; null on failure. */
KA_API HGLOBAL GlobalPointerToHandle(void *p, uint32_t size);

/* Pointer family: blocks made with flags 0x42, addressed by data pointer. */
KA_API void *tavPtrGlobalAlloc(uint32_t size);              /* null for size 0 */
KA_API HGLOBAL tavPtrGlobalHandle(const void *p);
KA_API void *tavPtrGlobalFree(void *p);                      /* null once freed */
/* Resizes; size 0 frees. On failure the old block is freed and null returned. */
KA_API void *tavPtrGlobalReAlloc(void *p, uint32_t size, uint32_t flags);

/* Plain heap: a zero-filled area of n bytes (1 for 0), or null. */
KA_API void *memalloc(uint32_t n);
/* Frees *pp when it is not null and sets it to null; returns 0. */
KA_API int32_t if_free(void **pp);

/* ASCII-only case folding, in place; bytes 128 to 255 never change. */
KA_API char *strupr(char *s);
KA_API char *strlwr(char *s);
KA_API char *strlower(char *s);
/* Compare after folding to upper case: 0 when equal, else the difference of
 * the folded bytes at the first mismatch. */
KA_API int32_t stricmp(const char *a, const char *b);
KA_API int32_t strnicmp(const char *a, const char *b, uint32_t n);
/* Reverses s in place and returns it. */
KA_API char *strrev(char *s);
/* x when x > 0.0, else -x. */
KA_API double dabs(double x);

KA_EXTERN_C_END

#endif
