// `ka-cfb pack DIR FILE`: the folder DIR becomes the root storage of a new
// compound file FILE, each folder inside it a storage and each file a
// stream, so that `extract` followed by `pack` gives the same tree back.
//
// The whole tree is checked before anything is written: every name must fit
// a directory entry (at most 31 bytes) and differ from its siblings'
// names once ASCII letters are folded, as readers look names up; only
// folders and regular files can be packed. Entries are created in the order
// that makes the sibling trees balanced while the file is built (the middle
// name first, then each half the same way), so packing a folder of many
// files stays fast.
#include "pack.h"

#include "ka_xbm2/ka_xbm2.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ka_cfb {

namespace {

constexpr size_t kMaxName = 31;
constexpr size_t kChunk = 1 << 20;

struct Node {
    std::string name;
    std::string path;
    bool folder = false;
    uint64_t size = 0;
    std::vector<Node> children;
};

// The order of a storage's sibling tree: length, then upper-cased bytes.
std::string Folded(const std::string &s) {
    std::string f = s;
    for (char &c : f)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return f;
}
bool TreeLess(const Node &a, const Node &b) {
    if (a.name.size() != b.name.size())
        return a.name.size() < b.name.size();
    return Folded(a.name) < Folded(b.name);
}

bool Fail(const std::string &what) {
    std::fprintf(stderr, "ka-cfb: pack: %s\n", what.c_str());
    return false;
}

// Reads the folder tree below node.path, checking every name.
bool Scan(Node &node) {
    DIR *d = opendir(node.path.c_str());
    if (!d)
        return Fail(node.path + ": " + std::strerror(errno));
    std::unique_ptr<DIR, int (*)(DIR *)> closer(d, closedir);
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        Node child;
        child.name = name;
        child.path = node.path + "/" + name;
        struct stat st;
        if (stat(child.path.c_str(), &st) != 0)
            return Fail(child.path + ": " + std::strerror(errno));
        if (name.size() > kMaxName)
            return Fail(child.path + ": name longer than 31 characters");
        if (S_ISDIR(st.st_mode)) {
            child.folder = true;
        } else if (S_ISREG(st.st_mode)) {
            child.size = static_cast<uint64_t>(st.st_size);
            if (child.size >= 0x80000000ull)
                return Fail(child.path + ": file of 2 GiB or more");
        } else {
            return Fail(child.path + ": neither a folder nor a regular file");
        }
        node.children.push_back(std::move(child));
    }
    std::sort(node.children.begin(), node.children.end(), TreeLess);
    for (size_t i = 1; i < node.children.size(); ++i)
        if (!TreeLess(node.children[i - 1], node.children[i]))
            return Fail(node.children[i].path + ": same name as " + node.children[i - 1].name +
                        " (names differing only in case cannot share a folder)");
    for (Node &c : node.children)
        if (c.folder && !Scan(c))
            return false;
    return true;
}

bool CopyFile(HTAV stream, const Node &node, std::vector<uint8_t> &buf) {
    FILE *in = std::fopen(node.path.c_str(), "rb");
    if (!in)
        return Fail(node.path + ": " + std::strerror(errno));
    bool ok = true;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
        if (tavWrite(stream, buf.data(), static_cast<int32_t>(n)) != static_cast<int32_t>(n)) {
            ok = Fail(node.path + ": cannot write its data (the compound file would reach 2 GiB)");
            break;
        }
    }
    if (ok && std::ferror(in))
        ok = Fail(node.path + ": read error");
    std::fclose(in);
    return ok;
}

struct Packer {
    HTAV container;
    std::vector<uint8_t> buf = std::vector<uint8_t>(kChunk);

    bool Add(HTAV storage, const Node &node) {
        if (node.folder) {
            HTAV h = tavCreateStorage(container, storage, node.name.c_str());
            if (!h)
                return Fail(node.path + ": cannot create the storage");
            const bool ok = AddChildren(h, node, 0, node.children.size());
            return tavCloseStorage(h) == 0 && ok;
        }
        HTAV s = tavCreateStream(storage, node.name.c_str());
        if (!s)
            return Fail(node.path + ": cannot create the stream");
        const bool ok = CopyFile(s, node, buf);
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
};

} // namespace

int Pack(const char *dir, const char *file) {
    Node top;
    top.path = dir;
    top.folder = true;
    struct stat st;
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return Fail(std::string(dir) + ": not a folder"), 1;
    if (!Scan(top))
        return 1;
    std::string name = file;
    HTAV container = tavOpen(name.data(), nullptr, TAV_WRITE);
    if (!container)
        return Fail(std::string(file) + ": cannot create: " + std::strerror(errno)), 1;
    HTAV root = tavCreateStorage(container, nullptr, "Root Entry");
    bool ok = root != nullptr;
    if (ok) {
        Packer p{container};
        ok = p.AddChildren(root, top, 0, top.children.size());
        if (tavCloseStorage(root) != 0)
            ok = ok && Fail(std::string(file) + ": cannot write the compound file");
    } else {
        Fail(std::string(file) + ": cannot start the compound file");
    }
    if (tavClose(container) != 0)
        ok = ok && Fail(std::string(file) + ": cannot write the file");
    if (!ok) {
        unlink(file);
        return 1;
    }
    return 0;
}

} // namespace ka_cfb
