// Sibling trees of a directory being built: the order of names, and linking
// a new entry into the tree of its storage.
//
// The children of a storage form a binary search tree through leftSibling
// and rightSibling, whose root is the storage's child. Readers that search
// the tree by its order (the format's own readers among them) compare names
// by length first and then by their upper-cased characters, so the tree is
// built in exactly that order: a byte-for-byte comparison would put "B"
// before "a" and make "a" unfindable for them. While the file is built an
// entry is inserted where the order puts it; the root's close rebalances
// every tree (balance.cc). The writer's own creations find the place through
// the index of each storage's children (children.cc).
#include "writer.h"

namespace ka::storage::writer {

namespace {

uint16_t upper(uint16_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint16_t>(c - 'a' + 'A') : c; }

// The order of two 8-bit names over nameLength bytes: the name, its
// terminator and zero bytes after it, never beyond the field.
int compare_bytes(const DirEntry &a, const DirEntry &b) {
    if (a.nameLength != b.nameLength)
        return a.nameLength < b.nameLength ? -1 : 1;
    const uint32_t n = a.nameLength < sizeof a.name ? a.nameLength : sizeof a.name;
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t x = upper(a.name[i]);
        const uint16_t y = upper(b.name[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace

int compare_entries(const DirEntry &a, const DirEntry &b) {
    // nameLength counts UTF-16 bytes, terminator included. Two 8-bit names
    // (one byte per character while the file is built) are compared byte by
    // byte; a UTF-16 name is compared unit by unit with the other name's
    // units, the terminating one included, which orders 8-bit names exactly
    // as their bytes do.
    if (!((a.memFlags | b.memFlags) & kWideName))
        return compare_bytes(a, b);
    if (a.nameLength != b.nameLength)
        return a.nameLength < b.nameLength ? -1 : 1;
    const uint32_t units = a.nameLength / 2u < 32u ? a.nameLength / 2u : 32u;
    for (uint32_t i = 0; i < units; ++i) {
        const uint16_t x = upper(name_unit(a, i));
        const uint16_t y = upper(name_unit(b, i));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

uint32_t *tree_slot(DirEntry *dir, uint32_t newIndex, uint32_t parentIndex, bool bytes) {
    if (!dir || newIndex == parentIndex)
        return nullptr;
    const DirEntry &entry = dir[newIndex];
    uint32_t *link = &dir[parentIndex].child;
    while (*link != kFreeSect) {
        DirEntry &at = dir[*link];
        if (*link == newIndex)
            return nullptr; // already linked
        const int c = bytes ? compare_bytes(entry, at) : compare_entries(entry, at);
        if (c == 0)
            return nullptr;
        link = c < 0 ? &at.leftSibling : &at.rightSibling;
    }
    return link;
}

} // namespace ka::storage::writer

using namespace ka::storage;

// LinkDirEntry(newIndex, parentIndex, dirHolder): inserts entry newIndex into
// the sibling tree below entry parentIndex of the directory array that
// dirHolder holds, comparing the names as 8-bit strings (the array may be
// the caller's, whose memory-only fields say nothing). The tree is not
// rebalanced here and colours stay as they are. An entry whose name equals
// one already in the tree (in the tree's order) is left unlinked: the tree
// has no place for it.
extern "C" void LinkDirEntry(uint32_t newIndex, uint32_t parentIndex, void *dirHolder) {
    if (!dirHolder)
        return;
    if (uint32_t *slot =
            ka::storage::writer::tree_slot(*static_cast<DirEntry **>(dirHolder), newIndex, parentIndex, true))
        *slot = newIndex;
}
