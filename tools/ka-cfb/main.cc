// ka-cfb: a command-line view of compound files (structured storage,
// version 3) through the library's own storage code. Streams are opened and
// read with the exported functions (tavOpenStorage, tavOpenStream, tavRead);
// listings come from the storage code's own walk of the directory, so the
// tool shows exactly what the library finds.
//
//   ka-cfb ls FILE            the tree: type, size and path of every entry
//   ka-cfb cat FILE PATH...   streams to standard output, one after another
//   ka-cfb extract FILE DIR   every storage a folder, every stream a file
//   ka-cfb pack DIR FILE      the reverse: folders become storages, files streams
//   ka-cfb check FILE         one line per problem the reader finds in the file
#include "check.h"
#include "names.h"
#include "pack.h"

#include "storage/tool_interface.h"

#include "atomic_output/atomic_output.h"

#include "ka_xbm2/compat.h"
#include "ka_xbm2/io.h"
#include "ka_xbm2/storage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <vector>

namespace {

using ka::storage::DirEntry;
using namespace ka::tools::cfb;

// Storages nested deeper than this are not descended into: each open level
// holds a handle and its buffer.
constexpr int kMaxNesting = 1024;
constexpr int32_t kReadChunk = 1 << 18;
constexpr uint32_t kSendChunk = 1u << 30;

const char *g_program = "ka-cfb";

void usage(FILE *out) {
    std::fprintf(out, "usage: ka-cfb ls FILE\n"
                      "       ka-cfb cat FILE PATH...\n"
                      "       ka-cfb extract FILE DIR\n"
                      "       ka-cfb pack DIR FILE\n"
                      "       ka-cfb check FILE\n"
                      "       ka-cfb --help\n"
                      "\n"
                      "Lists, prints, extracts or packs the storages and streams of a compound file\n"
                      "(structured storage with 512-byte sectors: .doc, .xls, .ppt, .msi, .msg ...).\n"
                      "\n"
                      "  ls       one line per entry, in directory order: type, size in bytes, path\n"
                      "  cat      writes the stream at each PATH (Storage/Stream) to standard\n"
                      "           output; names are matched as the library matches them (ASCII\n"
                      "           letters without case)\n"
                      "  extract  makes DIR (if needed) and writes every storage as a folder and\n"
                      "           every stream as a file\n"
                      "  pack     writes a new compound file FILE whose root holds DIR's folders\n"
                      "           as storages and its files as streams (names of at most 31\n"
                      "           characters, unique under one storage without ASCII case)\n"
                      "  check    reads the whole file as the library reads it and prints one line\n"
                      "           per problem: \"damage: WHERE: WHAT\" or \"warning: WHERE: WHAT\"\n"
                      "\n"
                      "Name bytes below 0x20 or above 0x7E, '\\' and '/' are shown as \\xHH, for\n"
                      "instance \\x05SummaryInformation; PATH accepts the same escapes.\n"
                      "Exit status: 0 success, 1 failure (missing file or stream, not a compound\n"
                      "file, unreadable data; for check: damage found), 2 bad usage.\n");
}

int fail(const std::string &message) {
    std::fprintf(stderr, "%s: %s\n", g_program, message.c_str());
    return 1;
}

struct Closer {
    void operator()(void *h) const { tavClose(h); }
};
struct StorageCloser {
    void operator()(void *h) const { tavCloseStorage(h); }
};
using File = std::unique_ptr<void, Closer>;
using Storage = std::unique_ptr<void, StorageCloser>;

const char *type_name(uint8_t type) {
    switch (type) {
    case ka::storage::kTypeEmpty:
        return "empty";
    case ka::storage::kTypeStorage:
        return "storage";
    case ka::storage::kTypeStream:
        return "stream";
    case ka::storage::kTypeRoot:
        return "root";
    default:
        return "unknown";
    }
}

// The container file and its root storage, or a message.
struct Opened {
    File file;
    Storage root;
};
bool open_compound(const char *path, Opened &o, std::string &error) {
    struct stat st;
    if (::stat(path, &st) != 0) {
        error = std::string(path) + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = std::string(path) + ": is a directory";
        return false;
    }
    std::string name(path);
    o.file.reset(tavOpen(name.data(), nullptr, TAV_READ));
    if (!o.file) {
        error = std::string(path) + ": cannot open";
        return false;
    }
    o.root.reset(tavOpenStorage(o.file.get(), CFB_ROOT_NAME));
    if (!o.root) {
        error = std::string(path) + ": not a compound file with 512-byte sectors, or damaged";
        return false;
    }
    return true;
}

struct Child {
    std::string name;
    uint8_t type;
    uint32_t size;
};
std::vector<Child> children_of(void *storage) {
    std::vector<Child> out;
    ka::storage::walk_storage(storage, [&](uint32_t, const DirEntry &e) {
        out.push_back({ka::storage::entry_name(e), e.type, e.size});
    });
    return out;
}

// Storages already descended into, by where their children begin.
using Seen = std::set<uint32_t>;
uint32_t children_start(void *storage) { return static_cast<TavIO *>(GlobalLock(storage))->nChildDid; }

void list(void *storage, const std::string &prefix, int depth, Seen &seen) {
    for (const Child &c : children_of(storage)) {
        const std::string path = prefix + escape_name(c.name);
        const bool isStorage = c.type == ka::storage::kTypeStorage;
        std::printf("%-7s %10u  %s%s\n", type_name(c.type), c.size, path.c_str(), isStorage ? "/" : "");
        if (!isStorage)
            continue;
        if (depth >= kMaxNesting) {
            std::fprintf(stderr, "%s: %s: nested too deep, not listed\n", g_program, path.c_str());
            continue;
        }
        Storage sub(tavOpenStorage(storage, c.name.c_str()));
        if (!sub)
            continue;
        if (!seen.insert(children_start(sub.get())).second)
            continue; // listed already: a directory that links back into itself
        list(sub.get(), path + "/", depth + 1, seen);
    }
}

int cmd_ls(const char *file) {
    Opened o;
    std::string error;
    if (!open_compound(file, o, error))
        return fail(error);
    const TavIO *root = static_cast<TavIO *>(GlobalLock(o.root.get()));
    std::printf("%-7s %10u  %s\n", "root", root->lStreamSize, "/");
    Seen seen{children_start(o.root.get())};
    list(o.root.get(), "", 1, seen);
    return std::fflush(stdout) == 0 ? 0 : fail("write error");
}

// Moves the runs of a stream's data that lie whole in the container file
// straight from that file to `out` with sendfile, so the kernel hands the
// bytes on without copying them through this process (to /dev/null, a pipe
// or a file alike). A sendfile that fails (an output it refuses, one opened
// for appending say) ends the runs with the stream positioned after what
// was moved, and the ordinary read goes on from there and reports any fault
// as it would have. False, with a message, when the container ended before
// a run did: the file was cut short while it was copied, and what it no
// longer holds is never made up.
bool send_file_runs(void *stream, FILE *out, std::string &error) {
    ka::storage::FileRun run;
    // What `out` holds already goes first; small streams give no run and
    // leave the buffer alone.
    if (!ka::storage::next_file_run(stream, kSendChunk, run) || std::fflush(out) != 0)
        return true;
    const int outFd = fileno(out);
    do {
        off_t at = run.offset;
        uint32_t moved = 0;
        bool ended = false; // the container had no more bytes to give
        while (moved < run.length) {
            const ssize_t r = ::sendfile(outFd, run.fd, &at, run.length - moved);
            if (r < 0 && errno == EINTR)
                continue;
            ended = r == 0;
            if (r <= 0)
                break;
            moved += static_cast<uint32_t>(r);
        }
        if (moved != 0)
            tavSeek(stream, static_cast<int32_t>(moved), TAV_SEEK_CUR);
        if (ended) {
            error = "the file was cut short while the stream was copied";
            return false;
        }
        if (moved != run.length)
            return true;
    } while (ka::storage::next_file_run(stream, kSendChunk, run));
    return true;
}

// How a copy of a stream ended.
enum class Copied { kWhole, kReadFailed, kWriteFailed };

// Copies a stream handle's data to `out`; on a failure `error` says why.
Copied copy_stream(void *stream, FILE *out, std::string &error) {
    if (!send_file_runs(stream, out, error))
        return Copied::kReadFailed;
    static std::vector<char> buf(kReadChunk); // one for every stream: cat and extract may copy thousands
    for (;;) {
        const int32_t got = tavRead(stream, buf.data(), kReadChunk);
        if (got == 0)
            return Copied::kWhole;
        if (got < 0) {
            error = "the stream's data cannot be read whole: its sector chain is broken or the file is cut short";
            return Copied::kReadFailed;
        }
        if (std::fwrite(buf.data(), 1, static_cast<size_t>(got), out) != static_cast<size_t>(got)) {
            error = std::string("write error: ") + std::strerror(errno);
            return Copied::kWriteFailed;
        }
    }
}

// Writes one stream of the open file to standard output.
int cat_one(Opened &o, const char *file, const char *pathArg) {
    std::vector<std::string> parts;
    if (!parse_path(pathArg, parts))
        return fail(std::string("bad stream path: ") + pathArg);
    std::vector<Storage> storages;
    void *current = o.root.get();
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        storages.emplace_back(tavOpenStorage(current, parts[i].c_str()));
        if (!storages.back())
            return fail(std::string(file) + ": no storage " + pathArg);
        current = storages.back().get();
    }
    File stream(tavOpenStream(current, parts.back().c_str()));
    if (!stream)
        return fail(std::string(file) + ": no stream " + pathArg);
    std::string error;
    if (copy_stream(stream.get(), stdout, error) != Copied::kWhole)
        return fail(std::string(pathArg) + ": " + error);
    return 0;
}

int cmd_cat(const char *file, char **paths, int count) {
    Opened o;
    std::string error;
    if (!open_compound(file, o, error))
        return fail(error);
    for (int i = 0; i < count; ++i)
        if (const int rc = cat_one(o, file, paths[i]))
            return rc;
    return std::fflush(stdout) == 0 ? 0 : fail("write error");
}

bool make_dir(const std::string &dir, std::string &error) {
    if (::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) {
        struct stat st;
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return true;
    }
    error = dir + ": " + std::strerror(errno ? errno : ENOTDIR);
    return false;
}

// A name not used yet in one folder: the name, else name~2, name~3 ...
std::string unique_name(std::set<std::string> &used, const std::string &base) {
    std::string name = base;
    for (int n = 2; !used.insert(name).second; ++n)
        name = base + "~" + std::to_string(n);
    return name;
}

bool extract(void *storage, const std::string &dir, int depth, Seen &seen, std::string &error) {
    std::set<std::string> used;
    bool ok = true;
    for (const Child &c : children_of(storage)) {
        if (c.type != ka::storage::kTypeStorage && c.type != ka::storage::kTypeStream)
            continue;
        const std::string target = dir + "/" + unique_name(used, file_name_for(c.name));
        if (c.type == ka::storage::kTypeStream) {
            File stream(tavOpenStream(storage, c.name.c_str()));
            if (!stream)
                continue;
            // Into a temporary file put in place once the stream is copied.
            atomic_output::Output file;
            FILE *out = file.open(target) ? atomic_output::open_stream(file) : nullptr;
            if (!out) {
                error = target + ": " + std::strerror(errno);
                return false;
            }
            std::string why;
            const Copied copied = copy_stream(stream.get(), out, why);
            const bool closed = std::fclose(out) == 0;
            if (copied == Copied::kWriteFailed || !closed) {
                // The file goes with `file`: no part of a stream is left.
                error = target + ": " + (closed ? why : std::string("write error: ") + std::strerror(errno));
                return false;
            }
            // A stream that cannot be read whole is kept as far as it reads,
            // and named.
            if (copied == Copied::kReadFailed) {
                std::fprintf(stderr, "%s: %s: %s\n", g_program, target.c_str(), why.c_str());
                ok = false;
            }
            if (!file.commit() || !file.close()) {
                error = target + ": " + std::strerror(errno);
                return false;
            }
            continue;
        }
        if (!make_dir(target, error))
            return false;
        if (depth >= kMaxNesting) {
            std::fprintf(stderr, "%s: %s: nested too deep, not extracted\n", g_program, target.c_str());
            continue;
        }
        Storage sub(tavOpenStorage(storage, c.name.c_str()));
        if (!sub || !seen.insert(children_start(sub.get())).second)
            continue;
        if (!extract(sub.get(), target, depth + 1, seen, error))
            return false;
    }
    if (!ok && error.empty())
        error = "some streams could not be read whole";
    return ok;
}

int cmd_extract(const char *file, const char *dir) {
    Opened o;
    std::string error;
    if (!open_compound(file, o, error))
        return fail(error);
    if (!make_dir(dir, error))
        return fail(error);
    Seen seen{children_start(o.root.get())};
    if (!extract(o.root.get(), dir, 1, seen, error))
        return fail(error);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "ls") == 0)
        return cmd_ls(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "cat") == 0)
        return cmd_cat(argv[2], argv + 3, argc - 3);
    if (argc == 4 && std::strcmp(argv[1], "extract") == 0)
        return cmd_extract(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "pack") == 0)
        return ka::tools::cfb::Pack(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "check") == 0)
        return ka::tools::cfb::check_file(argv[2]);
    usage(stderr);
    return 2;
}
