// Rebalancing the sibling trees of a directory before it is written.
//
// Entries are linked into their storage's tree in arrival order and never
// rebalanced while the file is built, so names that arrive sorted (as when a
// folder is packed) make a chain as long as the storage has children. Readers
// that recurse along such a chain fail, and depth-limited ones lose entries.
// So at the root's close the children of each storage are re-linked, in the
// tree's order, into a balanced tree: the middle entry on top (the upper
// middle for an even count), and the same on each side. It is coloured as a
// valid red-black tree: all black, except the entries on the deepest level
// when that level is not full, which are red. Every path from the top to a
// missing link then passes the same number of black entries, and no red
// entry has a red child.
#include "writer.h"

#include <algorithm>
#include <new>
#include <vector>

namespace ka::storage::writer {

namespace {

constexpr uint8_t kRed = 0;
constexpr uint8_t kBlack = 1;

// The children of one storage in tree order: an in-order walk of the tree as
// linked, then a stable sort in case the links were not in order. Each entry
// is taken once, so a damaged tree cannot loop.
void collect_children(DirEntry *dir, uint32_t count, uint32_t top, std::vector<uint8_t> &seen,
                      std::vector<uint32_t> &out, std::vector<uint32_t> &stack) {
    out.clear();
    stack.clear();
    uint32_t sid = top;
    while (true) {
        while (sid < count && !seen[sid]) {
            seen[sid] = 1;
            stack.push_back(sid);
            sid = dir[sid].leftSibling;
        }
        if (stack.empty())
            break;
        const uint32_t at = stack.back();
        stack.pop_back();
        out.push_back(at);
        sid = dir[at].rightSibling;
    }
    // A tree linked in order walks out sorted; only a damaged one is sorted.
    const auto before = [dir](uint32_t a, uint32_t b) { return compare_entries(dir[a], dir[b]) < 0; };
    if (!std::is_sorted(out.begin(), out.end(), before))
        std::stable_sort(out.begin(), out.end(), before);
}

// Links sorted[lo, hi) as a balanced subtree whose top is at level depth and
// returns the top's index (FREESECT for an empty range).
uint32_t build_tree(DirEntry *dir, const std::vector<uint32_t> &sorted, size_t lo, size_t hi, uint32_t depth,
                    uint32_t redLevel) {
    if (lo >= hi)
        return kFreeSect;
    const size_t mid = lo + (hi - lo) / 2;
    const uint32_t sid = sorted[mid];
    dir[sid].leftSibling = build_tree(dir, sorted, lo, mid, depth + 1, redLevel);
    dir[sid].rightSibling = build_tree(dir, sorted, mid + 1, hi, depth + 1, redLevel);
    dir[sid].colour = depth == redLevel ? kRed : kBlack;
    return sid;
}

} // namespace

bool balance_all(DirEntry *dir, uint32_t count) {
    if (!dir || count == 0)
        return true;
    try {
        std::vector<uint8_t> seen(count, 0);
        std::vector<uint32_t> children;
        std::vector<uint32_t> stack;
        seen[0] = 1; // the root entry is nobody's child
        for (uint32_t i = 0; i < count; ++i) {
            if (dir[i].type != kTypeStorage && dir[i].type != kTypeRoot)
                continue;
            collect_children(dir, count, dir[i].child, seen, children, stack);
            const size_t c = children.size();
            // Levels of the balanced tree: floor(log2 c) + 1. Its deepest level
            // is red unless the tree is full (c = 2^levels - 1).
            uint32_t levels = 0;
            while ((size_t{1} << levels) <= c)
                ++levels;
            const bool full = c == (size_t{1} << levels) - 1;
            const uint32_t redLevel = full ? UINT32_MAX : levels - 1;
            dir[i].child = build_tree(dir, children, 0, c, 0, redLevel);
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    dir[0].colour = kBlack;
    return true;
}

} // namespace ka::storage::writer
