// The ordered index of every storage's children while a file is written.
//
// The children of a storage form a plain binary search tree, linked by
// leftSibling and rightSibling in the order of CompareEntries and never
// rebalanced while the file is built (the root's close does that). Finding
// a duplicate or the place of a new entry by walking that tree costs its
// depth, and names that arrive sorted make it a chain as long as the
// storage has children: creating N entries took O(N^2).
//
// So the file also keeps, per storage, its children's names in a balanced
// ordered map. The duplicate test is one lookup, and the new entry is linked
// exactly where the walk would have put it, found from its neighbours in
// the order: in a binary search tree of distinct keys a new key becomes the
// right child of its predecessor when that has no right child, and
// otherwise the left child of its successor (which then has no left child).
// The in-memory tree, and so every byte written, is the same as the walk's.
//
// The map's keys are copies of the names (length, then the upper-cased
// bytes), so a lookup touches the map's nodes only, not the directory.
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
    std::array<uint8_t, kMaxNameChars + 1> upper;
    bool operator<(const NameKey &o) const {
        if (length != o.length)
            return length < o.length;
        return std::memcmp(upper.data(), o.upper.data(), upper.size()) < 0;
    }
};

// The key of an entry: CompareEntries compares nameLength, then the name
// field upper-cased over nameLength bytes. The field holds the name, a zero
// byte and zeros, so for equal lengths the first 32 bytes decide.
NameKey KeyOf(const DirEntry &e) {
    NameKey k{};
    k.length = e.nameLength;
    const size_t n = e.nameLength < k.upper.size() ? e.nameLength : k.upper.size();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = e.name[i];
        k.upper[i] = (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
    }
    return k;
}

using Siblings = std::map<NameKey, uint32_t>;
using Index = std::unordered_map<uint32_t, Siblings>;

Index *IndexOf(const WriterShared &shared) { return static_cast<Index *>(shared.lpChildren); }

const Siblings *SiblingsOf(const WriterShared &shared, uint32_t parent) {
    const Index *index = IndexOf(shared);
    if (!index)
        return nullptr;
    const auto it = index->find(parent);
    return it == index->end() ? nullptr : &it->second;
}

} // namespace

bool StartChildIndex(WriterShared &shared) {
    shared.lpChildren = new (std::nothrow) Index;
    return shared.lpChildren != nullptr;
}

void EndChildIndex(WriterShared &shared) {
    delete IndexOf(shared);
    shared.lpChildren = nullptr;
}

bool HasChild(const WriterShared &shared, uint32_t parent, const DirEntry &candidate) {
    const Siblings *s = SiblingsOf(shared, parent);
    return s && s->count(KeyOf(candidate)) != 0;
}

bool ReserveChild(WriterShared &shared, uint32_t parent, const DirEntry &entry, uint32_t index) {
    Index *all = IndexOf(shared);
    if (!all)
        return false;
    try {
        return (*all)[parent].emplace(KeyOf(entry), index).second;
    } catch (const std::bad_alloc &) {
        return false; // an empty map for the parent may stay: it holds nothing
    }
}

void CancelChild(WriterShared &shared, uint32_t parent, const DirEntry &entry) {
    if (Index *all = IndexOf(shared)) {
        const auto it = all->find(parent);
        if (it != all->end())
            it->second.erase(KeyOf(entry));
    }
}

void LinkChild(const WriterShared &shared, void *dirHolder, uint32_t parent, uint32_t index) {
    DirEntry *dir = *static_cast<DirEntry **>(dirHolder);
    const Siblings *s = SiblingsOf(shared, parent);
    const auto it = s ? s->find(KeyOf(dir[index])) : Siblings::const_iterator{};
    if (s && it != s->end() && it->second == index) {
        uint32_t *link = nullptr;
        if (it != s->begin() && dir[std::prev(it)->second].rightSibling == CFB_FREESECT)
            link = &dir[std::prev(it)->second].rightSibling;
        else if (std::next(it) != s->end())
            link = &dir[std::next(it)->second].leftSibling;
        else if (it == s->begin())
            link = &dir[parent].child; // the first child
        if (link && *link == CFB_FREESECT) {
            *link = index;
            return;
        }
    }
    LinkDirEntry(index, parent, dirHolder);
}

} // namespace ka::storage::writer
