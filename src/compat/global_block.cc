// Movable memory blocks under the names of the Windows global-memory calls.
//
// A block is a single zero-filled heap allocation: the 32-byte GlobalBlock
// header, then the data. Blocks never move, so a handle is the header's
// address and a data pointer stays valid for the block's whole life; locks
// are not counted. The byte just before the data (the back-offset byte)
// holds the distance back to the header, which is how GlobalHandle gets from
// a data pointer to its handle.
#include "alloc_fault.h"

#include "ka_xbm2/compat.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kHeaderSize = sizeof(GlobalBlock);
static_assert(kHeaderSize == 32);
static_assert(offsetof(GlobalBlock, dwSize) == 0);
static_assert(offsetof(GlobalBlock, dwFlags) == 4);
static_assert(offsetof(GlobalBlock, nLockCount) == 8);
static_assert(offsetof(GlobalBlock, lpData) == 16);
static_assert(offsetof(GlobalBlock, cbDataOffset) == 24);

// Blocks made for the pointer family always carry these flags.
constexpr uint32_t kPtrFlags = 0x42;

GlobalBlock *block_of(HGLOBAL h) { return static_cast<GlobalBlock *>(h); }

// Header plus data plus slack, rounded down to whole 8-byte units: the data
// area ends up 7 to 14 bytes longer than asked for. Done in 64 bits so that
// a size near 4 GiB cannot wrap.
uint64_t allocation_length(uint32_t size) { return (uint64_t{size} + 46) / 8 * 8; }

} // namespace

extern "C" HGLOBAL GlobalAlloc(uint32_t flags, uint32_t size) {
    const uint64_t length = allocation_length(size);
    void *raw = ka::compat::counted_request(ka::compat::allocation_fails() ? nullptr : std::calloc(length / 8, 8));
    if (!raw) {
        std::printf("GlobalAlloc function failed due to insufficient memory: needs %ld bytes memory!!\n",
                    static_cast<long>(static_cast<uint32_t>(length)));
        std::fflush(stdout);
        return nullptr;
    }
    GlobalBlock *b = block_of(raw);
    b->dwSize = size;
    b->dwFlags = flags;
    b->nLockCount = 0;
    b->lpData = static_cast<unsigned char *>(raw) + kHeaderSize;
    b->cbDataOffset = kHeaderSize;
    return raw;
}

// The back-offset byte is written only when it does not hold the distance
// yet, so that locking a block that was locked before only reads it: threads
// that share a block (several imports reading one input block) may lock it
// at the same time.
extern "C" void *GlobalLock(HGLOBAL h) {
    if (!h)
        return nullptr;
    GlobalBlock *b = block_of(h);
    const ptrdiff_t distance = static_cast<unsigned char *>(b->lpData) - static_cast<unsigned char *>(h);
    if (distance <= 255 && b->cbDataOffset > 0) {
        unsigned char &back = static_cast<unsigned char *>(h)[b->cbDataOffset - 1];
        if (back != static_cast<unsigned char>(distance))
            back = static_cast<unsigned char>(distance);
    }
    return b->lpData;
}

extern "C" int32_t GlobalUnlock(HGLOBAL) { return 0; }

extern "C" HGLOBAL GlobalFree(HGLOBAL h) {
    std::free(h);
    return nullptr;
}

extern "C" HGLOBAL GlobalReAlloc(HGLOBAL h, uint32_t size, uint32_t flags) {
    HGLOBAL fresh = GlobalAlloc(flags, size);
    if (!fresh)
        return nullptr; // the old block stays the caller's, untouched
    const GlobalBlock *old = block_of(h);
    const uint32_t keep = old->dwSize < size ? old->dwSize : size;
    if (keep)
        std::memcpy(block_of(fresh)->lpData, old->lpData, keep);
    GlobalFree(h);
    return fresh;
}

extern "C" HGLOBAL GlobalHandle(const void *p) {
    if (!p)
        return nullptr;
    const unsigned char *data = static_cast<const unsigned char *>(p);
    return const_cast<unsigned char *>(data - data[-1]);
}

extern "C" uint32_t GlobalSize(HGLOBAL h) { return h ? block_of(h)->dwSize : 0; }

extern "C" uint32_t GlobalCompact(uint32_t request) { return request ? request : 65536; }

extern "C" HGLOBAL GlobalPointerToHandle(void *p, uint32_t size) {
    // A header alone; its data is the caller's memory and is never freed here.
    auto *b = static_cast<GlobalBlock *>(
        ka::compat::counted_request(ka::compat::allocation_fails() ? nullptr : std::malloc(kHeaderSize)));
    if (!b)
        return nullptr;
    b->dwSize = size;
    b->nLockCount = 0;
    b->lpData = p;
    b->cbDataOffset = kHeaderSize;
    return b;
}

extern "C" void *tavPtrGlobalAlloc(uint32_t size) {
    if (size == 0)
        return nullptr;
    HGLOBAL h = GlobalAlloc(kPtrFlags, size);
    return h ? GlobalLock(h) : nullptr;
}

extern "C" HGLOBAL tavPtrGlobalHandle(const void *p) { return GlobalHandle(p); }

extern "C" void *tavPtrGlobalFree(void *p) {
    if (!p)
        return nullptr;
    HGLOBAL h = GlobalHandle(p);
    if (GlobalUnlock(h) != 0)
        return h;
    GlobalFree(h);
    return nullptr;
}

extern "C" void *tavPtrGlobalReAlloc(void *p, uint32_t size, uint32_t flags) {
    if (!p)
        return tavPtrGlobalAlloc(size);
    HGLOBAL h = GlobalHandle(p);
    GlobalUnlock(h);
    if (size == 0) {
        GlobalFree(h);
        return nullptr;
    }
    HGLOBAL fresh = GlobalReAlloc(h, size, flags | kPtrFlags);
    if (!fresh) {
        // Callers store the result over their only pointer, so the old block
        // is released rather than leaked.
        GlobalFree(h);
        return nullptr;
    }
    return GlobalLock(fresh);
}

extern "C" void *memalloc(uint32_t n) {
    return ka::compat::counted_request(ka::compat::allocation_fails() ? nullptr : std::calloc(n ? n : 1, 1));
}

extern "C" int32_t if_free(void **pp) {
    if (pp && *pp) {
        std::free(*pp);
        *pp = nullptr;
    }
    return 0;
}
