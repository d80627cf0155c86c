// `ka-cfb pack DIR FILE`: the folder DIR becomes the root storage of a new
// compound file FILE, each folder inside it a storage and each file a
// stream, so that `extract` followed by `pack` gives the same tree back.
//
// The whole tree is checked before anything is written: every name must fit
// a directory entry (at most 31 UTF-16 units) and differ from its siblings'
// names once ASCII letters are folded, as readers look names up; only
// folders and regular files can be packed. File names are read as UTF-8,
// with extract's escapes (names.h), and the entries are created under
// those UTF-16 names.
//
// The manifest that extract writes at the top of its folder (manifest.h)
// is read first and never packed: an entry it names gets its class id,
// state bits and times. Without it, or for entries it does not name, the
// writer's defaults stand (the root's and the storages' class ids, nothing
// else). Entries are created in the order
// that makes the sibling trees balanced while the file is built (the middle
// name first, then each half the same way), so packing a folder of many
// files stays fast.
//
// The compound file is written through a hook stream of this tool that
// gathers the library's writes in a large buffer, and each file's bytes go
// from the file into the sectors the writer reserves for them
// (pack_output.h), so that packing is bound by the one copy of the data
// into the output rather than by calls.
//
// The output is an atomic_output::Output: an unnamed file in the target's
// directory that is linked into place only when the compound file is whole
// (a device or a FIFO is written as it stands), so a failed or killed pack
// leaves whatever stood under the name before.
#include "pack.h"

#include "fd_io.h"
#include "manifest.h"
#include "names.h"
#include "pack_output.h"

#include "storage/tool_interface.h"

#include "atomic_output/atomic_output.h"
#include "ka_xbm2/ka_xbm2.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ka::tools::cfb {

namespace {

struct Node {
    std::u16string name;
    std::string fileName;
    std::string path;     // as the file system names it
    std::string relative; // inside the top folder, as the manifest names it
    bool folder = false;
    std::vector<Node> children;
};

// The order of a storage's sibling tree: length, then folded units.
bool TreeLess(const Node &a, const Node &b) { return name_before(a.name, b.name); }

bool Fail(const std::string &what) {
    std::fprintf(stderr, "ka-cfb: pack: %s\n", what.c_str());
    return false;
}

// Reads the folder tree below node.path, checking every name; the top
// folder's manifest is left out (top: node is the top folder).
bool Scan(Node &node, bool top = false) {
    DIR *d = opendir(node.path.c_str());
    if (!d)
        return Fail(node.path + ": " + std::strerror(errno));
    std::unique_ptr<DIR, int (*)(DIR *)> closer(d, closedir);
    for (;;) {
        // readdir tells the folder's end from a failed read only by errno.
        errno = 0;
        const dirent *e = readdir(d);
        if (!e) {
            if (errno != 0)
                return Fail(node.path + ": cannot read the folder: " + std::strerror(errno));
            break;
        }
        const std::string name = e->d_name;
        if (name == "." || name == ".." || (top && name == kManifestName))
            continue;
        Node child;
        child.fileName = name;
        child.path = node.path + "/" + name;
        child.relative = node.relative + name;
        // Files written by extract spell what is not printable as escapes.
        if (!entry_name_for(name, child.name))
            return Fail(child.path + ": the name stands for a zero unit, which an entry name cannot hold");
        if (child.name.size() > kMaxNameUnits)
            return Fail(child.path +
                        ": name longer than 31 characters (UTF-16 units: " + std::to_string(child.name.size()) + ")");
        // The folder listing usually tells the kind; links and unknown kinds
        // are looked at (a link is followed).
        if (e->d_type == DT_DIR) {
            child.folder = true;
        } else if (e->d_type != DT_REG) {
            struct stat st;
            if (stat(child.path.c_str(), &st) != 0)
                return Fail(child.path + ": " + std::strerror(errno));
            if (S_ISDIR(st.st_mode))
                child.folder = true;
            else if (!S_ISREG(st.st_mode))
                return Fail(child.path + ": neither a folder nor a regular file");
        }
        if (child.folder)
            child.relative += "/";
        node.children.push_back(std::move(child));
    }
    std::sort(node.children.begin(), node.children.end(), TreeLess);
    for (size_t i = 1; i < node.children.size(); ++i)
        if (!TreeLess(node.children[i - 1], node.children[i]))
            return Fail(node.children[i].path + ": same name as " + node.children[i - 1].fileName +
                        " (names differing only in case cannot share a folder)");
    for (Node &c : node.children)
        if (c.folder && !Scan(c))
            return false;
    return true;
}

// Reads the manifest at the top of the folder, if there is one; false with
// a message when it cannot be read or is not one.
bool ReadManifest(const std::string &dir, Manifest &manifest) {
    const std::string path = dir + "/" + kManifestName;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return errno == ENOENT || Fail(path + ": " + std::strerror(errno));
    std::string text;
    char chunk[65536];
    ssize_t n;
    while ((n = read_full(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    const int readErrno = errno;
    ::close(fd);
    if (n < 0)
        return Fail(path + ": " + std::strerror(readErrno));
    std::string why;
    return manifest.parse(text, why) || Fail(path + ": " + why);
}

struct Packer {
    HTAV container;
    OutputFile &out;
    const Manifest &manifest;
    const std::string &shown; // the output, in messages

    // Gives the entry behind h the fields the manifest has for it.
    bool Restore(HTAV h, const std::string &relative, const std::string &path) const {
        const EntryFields *f = manifest.find(relative);
        return !f || ka::storage::set_entry_fields(h, *f) || Fail(path + ": cannot set the entry's fields");
    }

    bool Add(HTAV storage, const Node &node) {
        if (node.folder) {
            HTAV h = ka::storage::create_storage_wide(container, storage, node.name);
            if (!h)
                return Fail(node.path + ": cannot create the storage");
            const bool ok = Restore(h, node.relative, node.path) && AddChildren(h, node, 0, node.children.size());
            return tavCloseStorage(h) == 0 && ok;
        }
        HTAV s = ka::storage::create_stream_wide(storage, node.name);
        if (!s)
            return Fail(node.path + ": cannot create the stream");
        const bool ok = Restore(s, node.relative, node.path) && CopyFile(s, node);
        tavCloseStream(s);
        return ok;
    }
    // Children lo..hi (sorted), middle first.
    bool AddChildren(HTAV storage, const Node &parent, size_t lo, size_t hi) {
        if (lo >= hi)
            return true;
        const size_t mid = lo + (hi - lo) / 2;
        return Add(storage, parent.children[mid]) && AddChildren(storage, parent, lo, mid) &&
               AddChildren(storage, parent, mid + 1, hi);
    }

    // Copies a file into a stream (pack_output.h).
    bool CopyFile(HTAV stream, const Node &node) {
        const int fd = ::open(node.path.c_str(), O_RDONLY);
        if (fd < 0)
            return Fail(node.path + ": " + std::strerror(errno));
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        struct stat st;
        if (fstat(fd, &st) != 0)
            return Fail(node.path + ": " + std::strerror(errno));
        if (st.st_size >= 0x80000000ll)
            return Fail(node.path + ": file of 2 GiB or more");
        const std::string err = out.CopyInto(stream, fd, static_cast<uint64_t>(st.st_size));
        return err.empty() || Fail(node.path + ": " + err);
    }
};

} // namespace

int Pack(const char *dir, const char *file) { return Pack(dir, file, file); }

int Pack(const char *dir, const char *file, const std::string &shown) {
    Node top;
    top.path = dir;
    top.folder = true;
    struct stat st;
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return Fail(std::string(dir) + ": not a folder"), 1;
    Manifest manifest;
    if (!ReadManifest(dir, manifest) || !Scan(top, true))
        return 1;
    atomic_output::Output target;
    if (!target.open(file))
        return Fail(shown + ": cannot create: " + std::strerror(errno)), 1;
    OutputFile out(target.fd());
    HTAV container = out.Open();
    HTAV root = container ? tavCreateStorage(container, nullptr, CFB_ROOT_NAME) : nullptr;
    bool ok = root != nullptr;
    if (ok) {
        Packer p{container, out, manifest, shown};
        ok = p.Restore(root, "/", dir) && p.AddChildren(root, top, 0, top.children.size());
        if (tavCloseStorage(root) != 0)
            ok = ok && Fail(shown + ": cannot write the compound file" +
                            (out.Failed() ? std::string(": ") + std::strerror(out.Error()) : std::string()));
    } else {
        Fail(shown + ": cannot start the compound file");
    }
    if (container)
        tavClose(container);
    if (!out.Finish())
        ok = ok && Fail(shown + ": cannot write the file: " + std::strerror(out.Failed() ? out.Error() : errno));
    // A failed pack drops its file; a device or a pipe named as the output
    // is only closed, never removed.
    if (!ok)
        return target.discard(), 1;
    if (!target.commit())
        return Fail(shown + ": cannot put the file in place: " + std::strerror(errno)), 1;
    if (!target.close())
        return Fail(shown + ": cannot write the file: " + std::strerror(errno)), 1;
    return 0;
}

} // namespace ka::tools::cfb
