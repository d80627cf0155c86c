// The entries of a storage as ka-cfb reaches them: by their index in the
// directory walk, never by an 8-bit name, so that every entry is reached,
// the many whose names have the same low bytes among them; and the lookup of
// a path's parts by name, as the library compares names.
#ifndef KA_TOOLS_CFB_ENTRIES_H
#define KA_TOOLS_CFB_ENTRIES_H

#include "storage/tool_interface.h"

#include "ka_xbm2/io.h"
#include "ka_xbm2/storage.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ka::tools::cfb {

// Handles of the storage code that close themselves: a container or a
// stream with tavClose, a storage with tavCloseStorage.
struct HandleCloser {
    void operator()(void *h) const { tavClose(h); }
};
struct StorageCloser {
    void operator()(void *h) const { tavCloseStorage(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;
using StorageHandle = std::unique_ptr<void, StorageCloser>;

// A child of a storage as the walk gives it: its index, its name as the
// file holds it, and its entry.
struct Child {
    uint32_t sid;
    std::u16string name;
    ka::storage::DirEntry entry;
};

// The children of a storage handle in the walk's order (those the walk
// reaches; an empty list for a handle that is not a storage). *whole, when
// given, tells whether the walk reached them all (false: a damaged
// directory, or memory ran out).
std::vector<Child> children_of(void *storage, bool *whole = nullptr);

// The children of entry `sid` (a storage, or the root) of the file that
// `root`, a storage handle of it, belongs to, in the walk's order, walked
// through root's own record (walk_children) so that storages nested however
// deep need no handle each. False when the entry cannot be read or the walk
// stopped part of the way; `out` holds what it reached all the same.
bool children_of_entry(void *root, uint32_t sid, std::vector<Child> &out);

// Where a storage's children begin (its child link): storages that share
// their children share this.
uint32_t children_start(void *storage);

// The children of the storages that paths pass through, each storage walked
// once, by name as the library compares names: the first entry in the
// walk's order that has the name (empty entries have none to match).
class Lookup {
public:
    // The child named `name`, or null; *whole, when given, tells whether the
    // storage's walk reached every child, so that null means there is none.
    const Child *find(void *storage, const std::u16string &name, bool *whole = nullptr);

private:
    struct Walked {
        std::unordered_map<std::u16string, Child> byName;
        bool whole = false;
    };
    std::map<uint32_t, Walked> storages_;
};

// Walks an escaped PATH argument (parse_path) down from `root`: every part
// but the last must name a storage, which is opened and kept in `storages`
// (they close when it goes); `parent` is then the storage that holds the
// last part and `child` that part's entry, or null when parent has no such
// child. kUnreadable: a part was not found in a storage whose entries
// cannot all be read, or a storage on the way cannot be opened, so that
// whether the path names anything is not known.
enum class PathWalk { kBadPath, kNoStorage, kUnreadable, kWalked };
// Whether a memory request was refused since `refused` (a count of
// memory_requests_refused) was taken: what failed meanwhile may come of
// that rather than of the file.
bool memory_ran_out_since(uint64_t refused);
// What is said, by that, of a storage whose entries could not all be read
// (memory ran out, else the directory is damaged), of a path that gave
// kUnreadable, and after FILE of a file whose root did not open.
std::string entries_unread(uint64_t refused);
std::string unreadable_path(uint64_t refused);
std::string root_unopened(uint64_t refused);
PathWalk walk_path(void *root, const char *path, Lookup &lookup, std::vector<StorageHandle> &storages, void *&parent,
                   const Child *&child);

} // namespace ka::tools::cfb

#endif
