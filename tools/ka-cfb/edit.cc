// ka-cfb put and rm: a compound file changed in place (edit.h).
//
// The library's writer builds a file from its start and changes none, so an
// edit reads the whole tree of FILE through the library's reader (the
// directory walk gives every entry with its name as the file holds it, its
// class id, state bits and times), changes that tree in memory, and writes
// it whole with the library's writer into an unnamed temporary file beside
// FILE (atomic_output). The new file replaces FILE only when every write has
// been taken, the root's close and the container's close have succeeded and
// the data has reached the disk; a failure before that (a damaged FILE, a
// path that names nothing, memory, a full disk) leaves FILE as it was and
// nothing beside it.
//
// What is kept: every entry's name (its UTF-16 units as stored), data,
// class id (the root's too), state bits and times; a stream that put
// replaces keeps its fields, and the entries put adds get the writer's
// defaults. Entries are created in the order of their indices in FILE's
// directory (the entries put adds last), so the new directory holds them in
// that order; the sibling trees are the writer's own balanced ones, and the
// sectors FILE left unused are not copied.
//
// What the writer cannot make stops the edit before anything is written:
// siblings whose names the library takes for one (ASCII letters without
// case), entries of types other than storage and stream, an entry linked
// twice (a damaged directory), storages nested deeper than 1024. Empty
// entries linked into a tree hold nothing and are left out.
//
// Stream data goes in pieces of 8 MiB: the runs of sectors that lie one
// after the other in FILE are read straight from its descriptor, the rest
// with tavRead, and the writer takes whole buffers straight to the
// container (pack_output.h).
#include "edit.h"

#include "entries.h"
#include "fd_io.h"
#include "names.h"
#include "pack_output.h"

#include "storage/tool_interface.h"

#include "atomic_output/atomic_output.h"
#include "ka_xbm2/ka_xbm2.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ka::tools::cfb {

namespace {

using ka::storage::DirEntry;
using ka::storage::EntryFields;

constexpr int kMaxNesting = 1024;
// The keys of entries the edit adds: after every directory index.
constexpr uint64_t kNewKey = uint64_t{1} << 32;
constexpr size_t kPiece = OutputFile::kCapacity;
constexpr size_t kNone = SIZE_MAX;
// Storages (the root among them) open at once while entries go in
// directory order, each with a buffer in FILE and one in the new file; past
// this the edit finishes the storage it opened last before it opens the
// next, so that no more stay open than the nesting asks for.
constexpr size_t kMaxOpenStorages = 64;

// An entry of the tree being written.
struct Node {
    uint64_t key;        // its index in FILE's directory; from kNewKey on for entries the edit adds
    std::u16string name; // as the file holds it
    std::string path;    // as shown, for messages
    bool storage = false;
    bool inFile = false;  // an entry of FILE: fields, data and children come from there
    bool newData = false; // a stream whose bytes come from SRC
    EntryFields fields{};
    uint32_t size = 0;
    std::vector<size_t> children;
};

// A storage of the new file while its children are created: its handle
// there and, for one of FILE, in FILE. Children still to make are in todo,
// the next one last.
struct OpenStorage {
    size_t node;
    OpenStorage *parent;
    HTAV built;
    HTAV read;
    StorageHandle ownBuilt; // not for the root
    StorageHandle ownRead;
    std::vector<size_t> todo;
    size_t openChildren = 0;
};

// What writing the new file holds; released children first, then the root,
// then the container.
struct Building {
    Handle container;
    StorageHandle root;
    std::vector<std::unique_ptr<OpenStorage>> open;
    ~Building() {
        while (!open.empty())
            open.pop_back();
        root.reset();
        container.reset();
    }
};

// Where SRC's bytes come from.
struct Source {
    int fd = -1;
    std::string name;
    bool owned = false;
    ~Source() {
        if (owned)
            ::close(fd);
    }
};

class Edit {
public:
    Edit(const char *command, const char *file) : command_(command), file_(file) {}

    bool fail(const std::string &message) const {
        std::fprintf(stderr, "ka-cfb: %s: %s\n", command_, message.c_str());
        return false;
    }

    // Opens FILE and reads its tree.
    bool open() {
        atomic_output::Target t;
        if (!atomic_output::resolve(file_, t))
            return fail(file_ + ": " + std::strerror(errno));
        if (!t.exists)
            return fail(file_ + ": " + std::strerror(ENOENT));
        if (S_ISDIR(t.st.st_mode))
            return fail(file_ + ": is a directory");
        // Only a regular file can be written anew beside itself.
        if (!S_ISREG(t.st.st_mode) || t.through_proc)
            return fail(file_ + ": not a regular file, which is the only kind that can be changed in place");
        std::string name = file_;
        file_handle_.reset(tavOpen(name.data(), nullptr, TAV_READ));
        if (!file_handle_)
            return fail(file_ + ": cannot open: " + std::strerror(errno));
        const uint64_t refused = storage::memory_requests_refused();
        root_.reset(tavOpenStorage(file_handle_.get(), CFB_ROOT_NAME));
        if (!root_)
            return fail(file_ + root_unopened(refused));
        uint32_t sid;
        DirEntry e{};
        Node root;
        if (!ka::storage::root_entry(root_.get(), sid, e, root.name))
            return fail(file_ + ": the root entry cannot be read");
        root.key = sid;
        root.storage = root.inFile = true;
        root.fields = ka::storage::fields_of(e);
        nodes_.push_back(std::move(root));
        seen_.insert(sid);
        return read_tree(root_.get(), 0, "", 1);
    }

    // The changes of put: PATH gets SRC's bytes.
    bool put(const char *pathArg) {
        std::vector<std::u16string> parts;
        if (!parse_path(pathArg, parts))
            return fail(std::string("bad path: ") + pathArg);
        const std::string where = file_ + ": " + pathArg + ": ";
        size_t at = 0;
        std::string shown;
        for (size_t i = 0; i < parts.size(); ++i) {
            shown += (i ? "/" : "") + path_name_for(parts[i]);
            const size_t c = find_child(at, parts[i]);
            if (c == kNone)
                return add_path(at, parts, i, where);
            if (i + 1 == parts.size()) {
                if (nodes_[c].storage)
                    return fail(where + "is a storage, not a stream");
                nodes_[c].newData = true;
                return true;
            }
            if (!nodes_[c].storage)
                return fail(where + shown + " is a stream, not a storage");
            at = c;
        }
        return true;
    }

    // The change of rm: PATH goes, with everything in it.
    bool remove(const char *pathArg) {
        std::vector<std::u16string> parts;
        if (!parse_path(pathArg, parts))
            return fail(std::string("bad path: ") + pathArg);
        size_t at = 0;
        for (size_t i = 0; i < parts.size(); ++i) {
            const size_t c = find_child(at, parts[i]);
            if (c == kNone || (i + 1 < parts.size() && !nodes_[c].storage))
                return fail(file_ + ": " + pathArg + ": no such stream or storage");
            if (i + 1 == parts.size())
                std::erase(nodes_[at].children, c);
            at = c;
        }
        return true;
    }

    // Writes the changed tree into the new file and puts it in place of
    // FILE; `source` gives put's bytes.
    bool write(const Source *source) {
        source_ = source;
        atomic_output::Output target;
        if (!target.open(file_))
            return fail(file_ + ": cannot create the new file beside it: " + std::strerror(errno));
        if (target.direct()) {
            target.discard();
            return fail(file_ + ": not a regular file, which is the only kind that can be changed in place");
        }
        buf_.resize(kPiece);
        OutputFile out(target.fd());
        out_ = &out;
        bool ok = build();
        if (!out.Finish())
            ok =
                ok && fail(file_ + ": cannot write the new file: " + std::strerror(out.Failed() ? out.Error() : errno));
        if (ok && ::fsync(target.fd()) != 0)
            ok = fail(file_ + ": cannot write the new file: " + std::strerror(errno));
        out_ = nullptr;
        if (!ok)
            return target.discard(), false;
        if (!target.commit())
            return fail(file_ + ": cannot put the new file in place: " + std::strerror(errno));
        if (!target.close())
            return fail(file_ + ": cannot write the new file: " + std::strerror(errno));
        return true;
    }

private:
    // Adds the children of the storage behind `storage` (node `at`, shown
    // as `where`) to the tree, and theirs.
    bool read_tree(HTAV storage, size_t at, const std::string &where, int depth) {
        bool whole;
        std::vector<Child> kids = children_of(storage, &whole);
        if (!whole)
            return fail(file_ + ": " + (where.empty() ? std::string("/") : where) +
                        ": the entries cannot all be read (a damaged directory, or memory ran out)");
        std::sort(kids.begin(), kids.end(), [](const Child &a, const Child &b) { return a.sid < b.sid; });
        std::set<std::u16string> keys;
        for (Child &k : kids) {
            const uint8_t type = k.entry.type;
            if (type == ka::storage::kTypeEmpty)
                continue;
            Node node;
            node.path = where + path_name_for(k.name);
            const std::string at_path = file_ + ": " + node.path + ": ";
            if (type != ka::storage::kTypeStorage && type != ka::storage::kTypeStream)
                return fail(at_path + "an entry of type " + std::to_string(type) + ", which cannot be written again");
            if (!seen_.insert(k.sid).second)
                return fail(at_path + "the directory links this entry twice (damaged)");
            if (!keys.insert(name_key(k.name)).second)
                return fail(at_path + "a sibling has the same name to the library (ASCII letters without case): "
                                      "the file cannot be written again");
            node.key = k.sid;
            node.name = std::move(k.name);
            node.storage = type == ka::storage::kTypeStorage;
            node.inFile = true;
            node.fields = ka::storage::fields_of(k.entry);
            node.size = k.entry.size;
            const size_t index = nodes_.size();
            nodes_.push_back(std::move(node));
            nodes_[at].children.push_back(index);
            if (type != ka::storage::kTypeStorage)
                continue;
            if (depth >= kMaxNesting)
                return fail(at_path + "storages nested more than 1024 deep");
            StorageHandle sub(ka::storage::open_storage_at(storage, k.sid));
            if (!sub)
                return fail(at_path + "the storage cannot be opened");
            if (!read_tree(sub.get(), index, nodes_[index].path + "/", depth + 1))
                return false;
        }
        return true;
    }

    size_t find_child(size_t at, const std::u16string &name) const {
        for (const size_t c : nodes_[at].children)
            if (same_name(nodes_[c].name, name))
                return c;
        return kNone;
    }

    // Adds parts[i..] below node `at` as new storages and, last, the new
    // stream for SRC's bytes.
    bool add_path(size_t at, const std::vector<std::u16string> &parts, size_t i, const std::string &where) {
        for (size_t j = i; j < parts.size(); ++j)
            if (parts[j].size() > kMaxNameUnits)
                return fail(where + path_name_for(parts[j]) +
                            ": name longer than 31 characters (UTF-16 units: " + std::to_string(parts[j].size()) + ")");
        for (; i < parts.size(); ++i) {
            Node node;
            node.key = next_new_++;
            node.name = parts[i];
            node.path = (at == 0 ? std::string() : nodes_[at].path + "/") + path_name_for(parts[i]);
            node.storage = i + 1 < parts.size();
            node.newData = !node.storage;
            const size_t index = nodes_.size();
            nodes_.push_back(std::move(node));
            nodes_[at].children.push_back(index);
            at = index;
        }
        return true;
    }

    std::string write_error() const {
        return file_ + ": cannot write the new file: " +
               (out_->Failed() ? std::strerror(out_->Error()) : "the compound file would reach 2 GiB");
    }

    // The new file from its root down, closed; false with a message.
    bool build() {
        Building b;
        b.container.reset(out_->Open());
        if (!b.container)
            return fail(file_ + ": out of memory");
        b.root.reset(ka::storage::create_storage_wide(b.container.get(), nullptr, nodes_[0].name));
        if (!b.root)
            return fail(file_ + ": cannot start the new file");
        bool ok = ka::storage::set_entry_fields(b.root.get(), nodes_[0].fields) ||
                  fail(file_ + ": cannot set the root's fields");
        if (ok) {
            auto top = std::make_unique<OpenStorage>();
            top->node = 0;
            top->parent = nullptr;
            top->built = b.root.get();
            top->read = root_.get();
            top->todo = pending_children(0);
            b.open.push_back(std::move(top));
            ok = create_all(b);
        }
        while (!b.open.empty())
            b.open.pop_back(); // after a failure: whatever is still open, children first
        if (tavCloseStorage(b.root.release()) != 0)
            ok = ok && fail(out_->Failed() ? write_error() : file_ + ": the writer could not finish the new file");
        if (tavClose(b.container.release()) != 0)
            ok = ok && fail(write_error());
        return ok;
    }

    // A node's children in the order they are to be made, the first last.
    std::vector<size_t> pending_children(size_t n) const {
        std::vector<size_t> todo = nodes_[n].children;
        std::sort(todo.begin(), todo.end(), [&](size_t a, size_t b) { return nodes_[a].key > nodes_[b].key; });
        return todo;
    }

    // The open storage whose next child comes first in FILE's directory;
    // with many storages open, the last one opened that has children left,
    // so that their number stays bounded by the nesting. Null when every
    // entry has been made.
    static OpenStorage *next_storage(const Building &b, const std::vector<Node> &nodes) {
        if (b.open.size() > kMaxOpenStorages) {
            for (auto it = b.open.rbegin(); it != b.open.rend(); ++it)
                if (!(*it)->todo.empty())
                    return it->get();
            return nullptr;
        }
        OpenStorage *best = nullptr;
        for (const auto &o : b.open)
            if (!o->todo.empty() && (!best || nodes[o->todo.back()].key < nodes[best->todo.back()].key))
                best = o.get();
        return best;
    }

    bool create_all(Building &b) {
        while (OpenStorage *o = next_storage(b, nodes_)) {
            const size_t n = o->todo.back();
            o->todo.pop_back();
            OpenStorage *made = nullptr;
            if (!(nodes_[n].storage ? create_storage(b, *o, n, made) : create_stream(*o, n)))
                return false;
            // A storage made settles with its parent when it has no
            // children to make; a stream leaves its parent to settle.
            if (!settle(b, made ? made : o))
                return false;
        }
        return true;
    }

    bool create_storage(Building &b, OpenStorage &parent, size_t n, OpenStorage *&made) {
        const Node &node = nodes_[n];
        auto o = std::make_unique<OpenStorage>();
        o->node = n;
        o->parent = &parent;
        o->ownBuilt.reset(ka::storage::create_storage_wide(b.container.get(), parent.built, node.name));
        o->built = o->ownBuilt.get();
        if (!o->built)
            return fail(file_ + ": " + node.path + ": cannot create the storage in the new file");
        if (node.inFile) {
            if (!ka::storage::set_entry_fields(o->built, node.fields))
                return fail(file_ + ": " + node.path + ": cannot set the entry's fields");
            o->ownRead.reset(ka::storage::open_storage_at(parent.read, static_cast<uint32_t>(node.key)));
            o->read = o->ownRead.get();
            if (!o->read)
                return fail(file_ + ": " + node.path + ": the storage cannot be opened");
        }
        o->todo = pending_children(n);
        parent.openChildren += 1;
        made = o.get();
        b.open.push_back(std::move(o));
        return true;
    }

    // Closes the storages that have all their children made, from o up.
    bool settle(Building &b, OpenStorage *o) {
        while (o->parent && o->todo.empty() && o->openChildren == 0) {
            OpenStorage *parent = o->parent;
            o->ownRead.reset();
            if (tavCloseStorage(o->ownBuilt.release()) != 0)
                return fail(write_error());
            std::erase_if(b.open, [o](const std::unique_ptr<OpenStorage> &p) { return p.get() == o; });
            parent->openChildren -= 1;
            o = parent;
        }
        return true;
    }

    bool create_stream(const OpenStorage &parent, size_t n) {
        const Node &node = nodes_[n];
        Handle stream(ka::storage::create_stream_wide(parent.built, node.name));
        if (!stream)
            return fail(file_ + ": " + node.path + ": cannot create the stream in the new file");
        if (node.inFile && !ka::storage::set_entry_fields(stream.get(), node.fields))
            return fail(file_ + ": " + node.path + ": cannot set the entry's fields");
        const bool ok = node.newData ? copy_source(stream.get()) : copy_stream(parent.read, node, stream.get());
        // The stream's last flush is checked by the root's close and the
        // container's failed writes.
        return tavCloseStream(stream.release()) == 0 && ok;
    }

    bool put_bytes(HTAV stream, const uint8_t *data, size_t n) {
        return tavWrite(stream, data, static_cast<int32_t>(n)) == static_cast<int32_t>(n) || fail(write_error());
    }

    // Copies the stream `node` of FILE (a child of `storage`) into `to`.
    bool copy_stream(HTAV storage, const Node &node, HTAV to) {
        const std::string broken = file_ + ": " + node.path +
                                   ": the stream's data cannot be read whole: its sector chain is broken or the "
                                   "file is cut short";
        Handle from(ka::storage::open_stream_at(storage, static_cast<uint32_t>(node.key)));
        if (!from)
            return fail(file_ + ": " + node.path + ": the stream cannot be opened");
        uint64_t done = 0;
        ka::storage::FileRun run;
        while (ka::storage::next_file_run(from.get(), static_cast<uint32_t>(kPiece), run)) {
            const ssize_t count = pread_full(run.fd, buf_.data(), run.length, run.offset);
            if (count < 0)
                return fail(file_ + ": cannot read: " + std::strerror(errno));
            const auto got = static_cast<size_t>(count);
            if (got < run.length)
                return fail(broken);
            if (!put_bytes(to, buf_.data(), got))
                return false;
            if (tavSeek(from.get(), static_cast<int32_t>(got), TAV_SEEK_CUR) < 0)
                return fail(broken);
            done += got;
        }
        for (;;) {
            const int32_t got = tavRead(from.get(), buf_.data(), static_cast<int32_t>(kPiece));
            if (got == 0)
                break;
            if (got < 0)
                return fail(broken);
            if (!put_bytes(to, buf_.data(), static_cast<size_t>(got)))
                return false;
            done += static_cast<uint32_t>(got);
        }
        return done == node.size || fail(broken);
    }

    // Copies SRC into `to`, in whole pieces where it gives them.
    bool copy_source(HTAV to) {
        for (;;) {
            const ssize_t count = read_full(source_->fd, buf_.data(), kPiece);
            if (count < 0)
                return fail(source_->name + ": " + std::strerror(errno));
            const auto got = static_cast<size_t>(count);
            if (got != 0 && !put_bytes(to, buf_.data(), got))
                return false;
            if (got < kPiece)
                return true;
        }
    }

    const char *command_;
    std::string file_;
    Handle file_handle_;
    StorageHandle root_;
    std::vector<Node> nodes_; // nodes_[0] is the root
    std::set<uint32_t> seen_;
    uint64_t next_new_ = kNewKey;
    std::vector<uint8_t> buf_;
    const Source *source_ = nullptr;
    OutputFile *out_ = nullptr;
};

// Runs an edit of `file`; standard input cannot be one. Memory that runs
// out ends the edit like any failure.
template <typename Work> int run_edit(const char *command, const char *file, Work &&work) {
    if (std::strcmp(file, "-") == 0) {
        std::fprintf(stderr, "ka-cfb: %s: FILE must name a file: standard input cannot be changed in place\n", command);
        return 2;
    }
    try {
        Edit edit(command, file);
        return work(edit) ? 0 : 1;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "ka-cfb: %s: %s: out of memory\n", command, file);
        return 1;
    }
}

} // namespace

int Put(const char *file, const char *path, const char *source) {
    return run_edit("put", file, [&](Edit &edit) {
        Source src;
        if (!source || std::strcmp(source, "-") == 0) {
            // Asked before anything is opened: a closed standard input's
            // number would go to the compound file, whose own bytes would
            // then be read as the new stream's.
            if (::fcntl(STDIN_FILENO, F_GETFD) < 0)
                return edit.fail(std::string("cannot read standard input: ") + std::strerror(errno));
            src.fd = STDIN_FILENO;
            src.name = "standard input";
        } else {
            src.name = source;
            src.fd = ::open(source, O_RDONLY | O_CLOEXEC);
            if (src.fd < 0)
                return edit.fail(src.name + ": " + std::strerror(errno));
            src.owned = true;
            struct stat st;
            if (::fstat(src.fd, &st) == 0 && S_ISDIR(st.st_mode))
                return edit.fail(src.name + ": is a directory");
        }
        return edit.open() && edit.put(path) && edit.write(&src);
    });
}

int Remove(const char *file, const char *path) {
    return run_edit("rm", file, [&](Edit &edit) { return edit.open() && edit.remove(path) && edit.write(nullptr); });
}

} // namespace ka::tools::cfb
