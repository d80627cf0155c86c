/*
 * Movable memory blocks and ASCII string helpers.
 *
 * A block is one zero-filled heap allocation: a 32-byte GlobalBlock header
 * followed by the data. Its handle is the header's address and its data
 * address never changes while it lives; locks are not counted. Whoever makes
 * a block frees it (GlobalFree, or tavPtrGlobalFree for the pointer family).
 * A null handle or pointer stands for no block and is what every failing
 * call returns.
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

/* Size of the header, and the distance from a block's handle to its data. */
#define GLOBAL_HEADER_SIZE 32
/* The flags the library gives the blocks it makes (and the pointer family
 * always uses). Flags are kept in dwFlags and never interpreted, so any
 * value works; hosts making blocks for the library may pass these. */
#define GLOBAL_BLOCK_FLAGS 0x42u
/* What GlobalCompact answers for a request of 0. */
#define GLOBAL_COMPACT_DEFAULT 65536u

/*! GlobalAlloc() :
 *  Makes a block of `size` data bytes, all zero. The allocation is
 *  (size + 46) & ~7 bytes in all, so the data area is 7 to 14 bytes longer
 *  than asked for; `flags` are stored in dwFlags and not interpreted.
 * @return : the new block's handle, owned by the caller (GlobalFree), or null
 *           when memory runs out, after printing on standard output
 *           "GlobalAlloc function failed due to insufficient memory: needs
 *           N bytes memory!!" with N the allocation length. */
KA_API HGLOBAL GlobalAlloc(uint32_t flags, uint32_t size);

/*! GlobalLock() :
 *  Gives the block's data address, which stays valid until the block is
 *  freed: there is nothing to unlock. The first lock stores the back-offset
 *  byte that GlobalHandle needs.
 * @return : the data pointer; null for a null handle. */
KA_API void *GlobalLock(HGLOBAL h);

/*! GlobalUnlock() :
 *  Does nothing; locks are not counted.
 * @return : 0, always. */
KA_API int32_t GlobalUnlock(HGLOBAL h);

/*! GlobalFree() :
 *  Releases the block (for a handle from GlobalPointerToHandle only its
 *  header, never the caller's memory). A null handle is accepted. Data
 *  pointers taken from the block are invalid afterwards.
 * @return : null, always. */
KA_API HGLOBAL GlobalFree(HGLOBAL h);

/*! GlobalReAlloc() :
 *  Moves a live block `h` to a new block of `size` bytes made with `flags`:
 *  the first min(old size, size) bytes are copied, the rest is zero, and the
 *  old block is freed. Data pointers of the old block are invalid then; lock
 *  the new handle again.
 * @return : the new handle, or null when memory runs out; the old block is
 *           then untouched and still the caller's. */
KA_API HGLOBAL GlobalReAlloc(HGLOBAL h, uint32_t size, uint32_t flags);

/*! GlobalHandle() :
 *  Goes back from a data pointer to its block. Defined only for pointers
 *  that GlobalLock returned for blocks of GlobalAlloc or GlobalReAlloc (and
 *  for the pointer family's pointers).
 * @return : the owning handle; null for a null pointer. */
KA_API HGLOBAL GlobalHandle(const void *p);

/*! GlobalSize() :
 * @return : the size requested when the block was made (dwSize); 0 for a
 *           null handle. */
KA_API uint32_t GlobalSize(HGLOBAL h);

/*! GlobalCompact() :
 *  Does nothing; there is nothing to compact.
 * @return : `request`, or GLOBAL_COMPACT_DEFAULT when it is 0. */
KA_API uint32_t GlobalCompact(uint32_t request);

/*! GlobalPointerToHandle() :
 *  Makes a header-only handle whose data is the caller's memory `p` of
 *  `size` bytes: GlobalLock gives `p`, GlobalSize gives `size`. The memory
 *  stays the caller's; GlobalFree releases only the header. Its dwFlags and
 *  reserved bytes are not set, and GlobalHandle does not work on `p`.
 * @return : the handle, owned by the caller, or null when memory runs out. */
KA_API HGLOBAL GlobalPointerToHandle(void *p, uint32_t size);

/*
 * Pointer family: blocks made with GLOBAL_BLOCK_FLAGS and addressed by their
 * data pointer, which is what these functions take and return. The pointers
 * are those of ordinary blocks (GlobalHandle finds their handles).
 */

/*! tavPtrGlobalAlloc() :
 * @return : the data pointer of a new zero-filled block of `size` bytes,
 *           owned by the caller (tavPtrGlobalFree); null for size 0 (nothing
 *           is allocated) and when memory runs out. */
KA_API void *tavPtrGlobalAlloc(uint32_t size);

/*! tavPtrGlobalHandle() :
 * @return : the handle of the block whose data pointer is `p` (GlobalHandle);
 *           null for null. */
KA_API HGLOBAL tavPtrGlobalHandle(const void *p);

/*! tavPtrGlobalFree() :
 *  Frees the block whose data pointer is `p`; null is accepted.
 * @return : null, always. */
KA_API void *tavPtrGlobalFree(void *p);

/*! tavPtrGlobalReAlloc() :
 *  Resizes the block whose data pointer is `p`, keeping its first
 *  min(old size, size) bytes; the rest is zero. A null `p` behaves as
 *  tavPtrGlobalAlloc(size) (flags are then ignored); size 0 frees the block.
 *  `flags` are combined with GLOBAL_BLOCK_FLAGS.
 * @return : the new data pointer (the old one is invalid afterwards); null
 *           for size 0, and null when memory runs out, the old block then
 *           being freed as well, so a caller that stores the result over its
 *           only pointer leaks nothing. */
KA_API void *tavPtrGlobalReAlloc(void *p, uint32_t size, uint32_t flags);

/*! memalloc() :
 *  A plain heap area (not a movable block).
 * @return : a zero-filled area of `n` bytes (1 byte for 0), owned by the
 *           caller and released with if_free; null when memory runs out. */
KA_API void *memalloc(uint32_t n);

/*! if_free() :
 *  Releases the plain heap area that *pp points to (from memalloc) and sets
 *  *pp to null. A null pp or *pp does nothing.
 * @return : 0, always. */
KA_API int32_t if_free(void **pp);

/*
 * ASCII string helpers. Case folding changes only the 26 ASCII letters;
 * every other byte value, 128 to 255 included, is left as it is, whatever
 * the locale. Strings are NUL-terminated and must not be null.
 */

/*! strupr(), strlwr(), strlower() :
 *  Fold `s` in place to upper case (strupr) or lower case (strlwr, and
 *  strlower, which is the same).
 * @return : s. */
KA_API char *strupr(char *s);
KA_API char *strlwr(char *s);
KA_API char *strlower(char *s);

/*! stricmp() :
 *  Compares after folding both strings to upper case, bytes as unsigned
 *  values, the terminator counting as byte 0. Folding is to upper case, so
 *  '[', '\\', ']', '^', '_' and '`' compare greater than every letter.
 * @return : 0 when equal, else folded(a) - folded(b) at the first mismatch
 *           (stricmp("ab", "abc") is -67). */
KA_API int32_t stricmp(const char *a, const char *b);

/*! strnicmp() :
 *  As stricmp over at most `n` positions; reads nothing past a terminator
 *  that both strings reach.
 * @return : as stricmp; 0 for n = 0. */
KA_API int32_t strnicmp(const char *a, const char *b, uint32_t n);

/*! strrev() :
 *  Reverses `s` in place (strings shorter than 2 stay as they are).
 * @return : s. */
KA_API char *strrev(char *s);

/*! dabs() :
 * @return : x when x > 0.0, else -x (so -0.0 gives +0.0). */
KA_API double dabs(double x);

KA_EXTERN_C_END

#endif
