// The ordered index of every storage's children while a file is written.
//
// The children of a storage form a plain binary search tree, linked by
// leftSibling and rightSibling in the order of compare_entries and never
// rebalanced while the file is built (the root's close does that). Finding
// a duplicate or the place of a new entry by walking that tree costs its
// depth, and names that arrive sorted make it a chain as long as the
// storage has children: creating N entries took O(N^2).
//
// So the file also keeps, per storage, its children's names in a balanced
// ordered map. One lookup there finds a duplicate or the new name's place,
// and the new entry is linked exactly where the walk would have put it,
// found from its neighbours in the order: in a binary search tree of
// distinct keys a new key becomes the right child of its predecessor when
// that has no right child, and otherwise the left child of its successor
// (which then has no left child). The in-memory tree, and so every byte
// written, is the same as the walk's.
//
// The map's keys are copies of the names (length, then the upper-cased
// units, four to a word with the first in the high bits, so that comparing
// the words compares the units), and a lookup touches the map's nodes only,
// not the directory.
// Callers that link entries themselves with LinkDirEntry bypass the index;
// when the place found is then taken, the entry is linked by the walk.
#include "writer.h"

#include <array>
#include <cstring>
#include <map>
#include <new>
#include <unordered_map>

namespace ka::storage::writer {

namespace {

struct NameKey {
    uint16_t length;
    uint64_t words[8]; // the 32 upper-cased units of the name

    bool operator<(const NameKey &o) const {
        if (length != o.length)
            return length < o.length;
        for (size_t i = 0; i < 8; ++i)
            if (words[i] != o.words[i])
                return words[i] < o.words[i];
        return false;
    }
    bool operator==(const NameKey &o) const { return !(*this < o) && !(o < *this); }
};

// The key of an entry: compare_entries compares nameLength, then the
// name's units upper-cased, the terminating one included. The writer's
// names are followed by zeros, so for equal lengths those units decide.
NameKey key_of(const DirEntry &e) {
    NameKey k{};
    k.length = e.nameLength;
    const uint32_t n = e.nameLength / 2u < 32u ? e.nameLength / 2u : 32u;
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t c = name_unit(e, i);
        if (c >= 'a' && c <= 'z')
            c -= 'a' - 'A';
        k.words[i / 4] |= c << (16 * (3 - i % 4));
    }
    return k;
}

using Siblings = std::map<NameKey, uint32_t>;
using Index = std::unordered_map<uint32_t, Siblings>;

Index *index_of(const WriterShared &shared) { return static_cast<Index *>(shared.lpChildren); }

// The link that takes entry `it` into the tree, from its neighbours in the
// order; null when the tree does not agree with the index.
uint32_t *neighbour_slot(DirEntry *dir, uint32_t parent, const Siblings &s, Siblings::const_iterator it) {
    uint32_t *link = nullptr;
    if (it != s.begin() && dir[std::prev(it)->second].rightSibling == kFreeSect)
        link = &dir[std::prev(it)->second].rightSibling;
    else if (std::next(it) != s.end())
        link = &dir[std::next(it)->second].leftSibling;
    else if (it == s.begin())
        link = &dir[parent].child; // the first child
    return link && *link == kFreeSect ? link : nullptr;
}

} // namespace

bool start_child_index(WriterShared &shared) {
    shared.lpChildren = new (std::nothrow) Index;
    return shared.lpChildren != nullptr;
}

void end_child_index(WriterShared &shared) {
    delete index_of(shared);
    shared.lpChildren = nullptr;
}

uint32_t *add_child(WriterShared &shared, void *dirHolder, uint32_t parent, uint32_t index) {
    Index *all = index_of(shared);
    DirEntry *dir = *static_cast<DirEntry **>(dirHolder);
    if (!all || !dir)
        return nullptr;
    const NameKey key = key_of(dir[index]);
    Siblings::iterator it;
    try {
        Siblings &s = (*all)[parent]; // an empty map may stay if the insert fails: it holds nothing
        // Names that arrive sorted, either way, go to an end of the order
        // without a search.
        if (s.empty() || s.rbegin()->first < key)
            it = s.end();
        else if (key < s.begin()->first)
            it = s.begin();
        else
            it = s.lower_bound(key);
        if (it != s.end() && it->first == key)
            return nullptr; // the name is taken
        it = s.emplace_hint(it, key, index);
        uint32_t *link = neighbour_slot(dir, parent, s, it);
        if (!link)
            link = tree_slot(dir, index, parent, false);
        if (!link) {
            s.erase(it);
            return nullptr;
        }
        *link = index;
        return link;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void cancel_child(WriterShared &shared, DirEntry *dir, uint32_t parent, uint32_t index, uint32_t *link) {
    if (link)
        *link = kFreeSect; // the entry is still a leaf
    if (Index *all = index_of(shared)) {
        const auto it = all->find(parent);
        if (it != all->end())
            it->second.erase(key_of(dir[index]));
    }
}

} // namespace ka::storage::writer
