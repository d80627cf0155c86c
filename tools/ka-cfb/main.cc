// ka-cfb: a command-line view of compound files (structured storage,
// version 3) through the library's own storage code. The file is opened and
// streams are read with the exported functions (tavOpenStorage, tavRead);
// listings come from the storage code's own walk of the directory, so the
// tool shows exactly what the library finds.
//
//   ka-cfb ls [-l] FILE       the tree: type, size and path of every entry
//                             (-l: class id, state bits and times too)
//   ka-cfb cat FILE PATH...   streams to standard output, one after another
//   ka-cfb extract FILE DIR   every storage a folder, every stream a file
//   ka-cfb pack DIR FILE      the reverse: folders become storages, files streams
//   ka-cfb meta FILE [PATH]   document properties from the property-set streams
//   ka-cfb put FILE PATH [SRC]  adds or replaces a stream (edit.h)
//   ka-cfb rm FILE PATH       removes a stream or a storage
//   ka-cfb check FILE         one line per problem the reader finds in the file
//
// Entries are reached by their index in the directory walk, never by name,
// so every entry is reached, the many whose 8-bit names (the low bytes of
// their UTF-16 units) are alike among them; names are shown and read as
// UTF-8 (names.h). FILE "-" is standard input for the commands that read a
// compound file, and standard output for pack (standard_streams.h).
#include "check.h"
#include "edit.h"
#include "entries.h"
#include "manifest.h"
#include "meta.h"
#include "names.h"
#include "pack.h"
#include "standard_streams.h"

#include "storage/tool_interface.h"

#include "atomic_output/atomic_output.h"

#include "ka_xbm2/compat.h"
#include "ka_xbm2/io.h"
#include "ka_xbm2/storage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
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
    std::fprintf(out, "usage: ka-cfb ls [-l] FILE\n"
                      "       ka-cfb cat FILE PATH...\n"
                      "       ka-cfb extract FILE DIR\n"
                      "       ka-cfb pack DIR FILE\n"
                      "       ka-cfb meta [--json] FILE [PATH]\n"
                      "       ka-cfb put FILE PATH [SRC]\n"
                      "       ka-cfb rm FILE PATH\n"
                      "       ka-cfb check FILE\n"
                      "       ka-cfb --help | --version\n"
                      "\n"
                      "Lists, prints, extracts, packs or edits the storages and streams of a compound\n"
                      "file (structured storage with 512-byte sectors: .doc, .xls, .ppt, .msi, .msg\n"
                      "...).\n"
                      "\n"
                      "  ls       one line per entry, in directory order: type, size in bytes, path\n"
                      "           (-l: class id, state bits, creation and modification times too)\n"
                      "  cat      writes the stream at each PATH (Storage/Stream) to standard\n"
                      "           output; names are matched as the library matches them (ASCII\n"
                      "           letters without case)\n"
                      "  extract  makes DIR (if needed) and writes every storage as a folder and\n"
                      "           every stream as a file, and the entries' class ids, state bits\n"
                      "           and times into DIR/\\ka-cfb-manifest\n"
                      "  pack     writes a new compound file FILE whose root holds DIR's folders\n"
                      "           as storages and its files as streams (names of at most 31\n"
                      "           UTF-16 units, unique under one storage without ASCII case), with\n"
                      "           the fields DIR/\\ka-cfb-manifest gives\n"
                      "  meta     prints the document properties (title, author, times, counts,\n"
                      "           user-defined ones ...) that \\x05SummaryInformation and\n"
                      "           \\x05DocumentSummaryInformation hold, or the property-set stream at\n"
                      "           PATH; --json prints them as one JSON object\n"
                      "  put      writes the bytes of SRC (standard input when SRC is - or not\n"
                      "           given) as the stream PATH of FILE, replacing a stream of that\n"
                      "           name or adding one (and the storages on the way)\n"
                      "  rm       removes the stream or the storage (with everything in it) at\n"
                      "           PATH; put and rm write FILE anew beside it and put it in place\n"
                      "           once it is whole, keeping every other entry's name, data, class\n"
                      "           id, state bits and times\n"
                      "  check    reads the whole file as the library reads it and prints one line\n"
                      "           per problem: \"damage: WHERE: WHAT\" or \"warning: WHERE: WHAT\"\n"
                      "\n"
                      "FILE - is standard input (ls, cat, extract, meta, check) or standard output\n"
                      "(pack). Names are shown as UTF-8; control characters, '\\' and '/' as \\xHH,\n"
                      "for instance \\x05SummaryInformation, and broken UTF-16 and invisible\n"
                      "characters as \\uXXXX; PATH accepts the same escapes.\n"
                      "Exit status: 0 success, 1 failure (missing file or stream, not a compound\n"
                      "file, unreadable data; for check: damage found), 2 bad usage.\n");
}

int fail(const std::string &message) {
    std::fprintf(stderr, "%s: %s\n", g_program, message.c_str());
    return 1;
}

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

// The container file and its root storage, or a message. Standard input is
// read whole into `input`, which the file's stream reads.
struct Opened {
    InputBlock input;
    Handle file;
    StorageHandle root;
};
bool open_compound(const char *path, Opened &o, std::string &error) {
    o.file.reset(open_input(path, o.input, error));
    if (!o.file)
        return false;
    const uint64_t refused = ka::storage::memory_requests_refused();
    o.root.reset(tavOpenStorage(o.file.get(), CFB_ROOT_NAME));
    if (!o.root) {
        // An open that memory ran out in says nothing of the file.
        error = shown_name(path) + root_unopened(refused);
        return false;
    }
    return true;
}

// The root entry's fields; false when they cannot be read (memory ran out:
// the root is open), so that no zeros stand in for them.
bool root_fields(void *root, EntryFields &fields) {
    uint32_t sid;
    DirEntry e{};
    std::u16string name;
    if (!ka::storage::root_entry(root, sid, e, name))
        return false;
    fields = ka::storage::fields_of(e);
    return true;
}

// What is said when root_fields fails.
const char kRootUnread[] = "the root entry cannot be read (memory ran out)";

// The status of a command that wrote to standard output: 0 once all of it is
// written (no write failed along the way: stdio drops what a failed write
// held, and the last flush alone cannot tell), else 1 with a message.
int standard_output_status(FILE *out = stdout) {
    if (std::fflush(out) == 0 && !std::ferror(out))
        return 0;
    return fail(std::string("cannot write standard output: ") + std::strerror(errno));
}

// Storages already descended into, by where their children begin.
using Seen = std::set<uint32_t>;

// One line of the listing; `fields` is given for ls -l.
void print_entry(const char *type, uint32_t size, const EntryFields *fields, const std::string &path) {
    if (fields)
        std::printf("%-7s %10u  %s  %s\n", type, size, long_columns(*fields).c_str(), path.c_str());
    else
        std::printf("%-7s %10u  %s\n", type, size, path.c_str());
}

// Lists storage's children and theirs; false when some entries could not
// be listed (each storage concerned is named on standard error).
bool list(void *storage, const std::string &prefix, int depth, Seen &seen, bool longFormat) {
    bool whole;
    const uint64_t refused = ka::storage::memory_requests_refused();
    const std::vector<Child> children = children_of(storage, &whole);
    if (!whole)
        std::fprintf(stderr, "%s: %s: %s\n", g_program, prefix.empty() ? "/" : prefix.c_str(),
                     entries_unread(refused).c_str());
    for (const Child &c : children) {
        const std::string path = prefix + path_name_for(c.name);
        const bool isStorage = c.entry.type == ka::storage::kTypeStorage;
        const EntryFields fields = ka::storage::fields_of(c.entry);
        print_entry(type_name(c.entry.type), c.entry.size, longFormat ? &fields : nullptr,
                    isStorage ? path + "/" : path);
        if (!isStorage)
            continue;
        if (depth >= kMaxNesting) {
            std::fprintf(stderr, "%s: %s: nested too deep, not listed\n", g_program, path.c_str());
            whole = false;
            continue;
        }
        StorageHandle sub(ka::storage::open_storage_at(storage, c.sid));
        if (!sub) {
            std::fprintf(stderr, "%s: %s: the storage cannot be opened, not listed\n", g_program, path.c_str());
            whole = false;
            continue;
        }
        if (!seen.insert(children_start(sub.get())).second)
            continue; // listed already: a directory that links back into itself
        if (!list(sub.get(), path + "/", depth + 1, seen, longFormat))
            whole = false;
    }
    return whole;
}

int cmd_ls(const char *file, bool longFormat) {
    Opened o;
    std::string error;
    if (!open_compound(file, o, error))
        return fail(error);
    const TavIO *root = static_cast<TavIO *>(GlobalLock(o.root.get()));
    EntryFields fields{};
    if (longFormat && !root_fields(o.root.get(), fields))
        return fail(shown_name(file) + ": " + kRootUnread);
    print_entry("root", root->lStreamSize, longFormat ? &fields : nullptr, "/");
    Seen seen{children_start(o.root.get())};
    const bool whole = list(o.root.get(), "", 1, seen, longFormat);
    if (const int status = standard_output_status())
        return status;
    return whole ? 0 : fail("some entries could not be listed");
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

// Writes one stream of the open file to standard output. A path that names
// nothing, and one that names a storage, are refused, each in its words.
int cat_one(Opened &o, Lookup &lookup, const char *file, const char *pathArg, FILE *out) {
    std::vector<StorageHandle> storages;
    void *current = nullptr;
    const Child *c = nullptr;
    const uint64_t refused = ka::storage::memory_requests_refused();
    const PathWalk walk = walk_path(o.root.get(), pathArg, lookup, storages, current, c);
    if (walk == PathWalk::kBadPath)
        return fail(std::string("bad stream path: ") + pathArg);
    const std::string where = shown_name(file) + ": " + pathArg;
    if (walk == PathWalk::kUnreadable)
        return fail(where + ": " + unreadable_path(refused));
    if (walk == PathWalk::kNoStorage || !c)
        return fail(where + ": no such stream or storage");
    if (c->entry.type == ka::storage::kTypeStorage || c->entry.type == ka::storage::kTypeRoot)
        return fail(where + ": is a storage, not a stream");
    Handle stream(c->entry.type == ka::storage::kTypeStream ? ka::storage::open_stream_at(current, c->sid) : nullptr);
    if (!stream)
        return fail(where + ": not a stream that can be opened");
    std::string error;
    if (copy_stream(stream.get(), out, error) != Copied::kWhole)
        return fail(std::string(pathArg) + ": " + error);
    return 0;
}

// Standard output as a stdio stream that carries the streams' bytes alone
// (atomic_output::take_standard_output); null, errno set, when it cannot be
// had.
struct DataOutput {
    FILE *out = nullptr;
    DataOutput() {
        const int fd = atomic_output::take_standard_output();
        if (fd >= 0 && !(out = ::fdopen(fd, "w")))
            ::close(fd);
    }
    ~DataOutput() {
        if (out)
            std::fclose(out);
    }
};

int cmd_cat(const char *file, char **paths, int count) {
    // Taken first: a closed standard output is refused before its number
    // can be given to the container file.
    DataOutput data;
    if (!data.out)
        return fail(std::string("cannot write standard output: ") + std::strerror(errno));
    Opened o;
    std::string error;
    if (!open_compound(file, o, error))
        return fail(error);
    Lookup lookup;
    for (int i = 0; i < count; ++i)
        if (const int rc = cat_one(o, lookup, file, paths[i], data.out))
            return rc;
    return standard_output_status(data.out);
}

bool make_dir(const std::string &dir, std::string &error) {
    if (::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) {
        struct stat st;
        if (::stat(dir.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                return true;
            errno = ENOTDIR; // mkdir's EEXIST would say nothing of what stands there
        }
    }
    error = dir + ": " + std::strerror(errno);
    return false;
}

// What extract made of a storage's tree, the worst outcome last: every
// entry written; every entry written, some streams only as far as they
// could be read; some entries left out (a storage nested too deep, or one
// whose entries cannot all be read or that cannot be opened, a stream that
// cannot be opened), the rest written; or a failure that stopped it. What
// is kept part way or left out is named on standard error as it is met.
enum class Extracted { kWhole, kSomeUnread, kSomeLeftOut, kFailed };

// A name not used yet in one folder: the name, else name~2, name~3 ...
std::string unique_name(std::set<std::string> &used, const std::string &base) {
    std::string name = base;
    for (int n = 2; !used.insert(name).second; ++n)
        name = base + "~" + std::to_string(n);
    return name;
}

// Where extract is: the folder of the storage being extracted, and that
// folder's path inside the top folder ("" or ending in /).
struct Extraction {
    std::string dir;
    std::string relative;
};

// The manifest's entry lines, one per entry extracted, with their paths.
using ManifestLines = std::vector<std::pair<std::string, std::string>>;

// Extracts storage's children into at.dir; a failure's message goes to error.
Extracted extract(void *storage, const Extraction &at, int depth, Seen &seen, ManifestLines &manifest,
                  std::string &error) {
    std::set<std::string> used;
    Extracted result = Extracted::kWhole;
    const auto leave_out = [&](const std::string &what, const char *why) {
        std::fprintf(stderr, "%s: %s: %s\n", g_program, what.c_str(), why);
        result = std::max(result, Extracted::kSomeLeftOut);
    };
    bool whole;
    const uint64_t refused = ka::storage::memory_requests_refused();
    const std::vector<Child> children = children_of(storage, &whole);
    if (!whole)
        leave_out(at.dir, entries_unread(refused).c_str());
    for (const Child &c : children) {
        const uint8_t type = c.entry.type;
        if (type != ka::storage::kTypeStorage && type != ka::storage::kTypeStream)
            continue;
        const std::string name = unique_name(used, file_name_for(c.name));
        const std::string target = at.dir + "/" + name;
        const std::string relative = at.relative + name + (type == ka::storage::kTypeStorage ? "/" : "");
        if (type == ka::storage::kTypeStream) {
            Handle stream(ka::storage::open_stream_at(storage, c.sid));
            if (!stream) {
                leave_out(target, "the stream cannot be opened, not extracted");
                continue;
            }
            manifest.emplace_back(relative, manifest_line(ka::storage::fields_of(c.entry), relative));
            // Into a temporary file put in place once the stream is copied.
            atomic_output::Output file;
            FILE *out = file.open(target) ? atomic_output::open_stream(file) : nullptr;
            if (!out) {
                error = target + ": " + std::strerror(errno);
                return Extracted::kFailed;
            }
            std::string why;
            const Copied copied = copy_stream(stream.get(), out, why);
            const bool closed = std::fclose(out) == 0;
            if (copied == Copied::kWriteFailed || !closed) {
                // The file goes with `file`: no part of a stream is left.
                error = target + ": " + (closed ? why : std::string("write error: ") + std::strerror(errno));
                return Extracted::kFailed;
            }
            // A stream that cannot be read whole is kept as far as it reads,
            // and named.
            if (copied == Copied::kReadFailed) {
                std::fprintf(stderr, "%s: %s: %s\n", g_program, target.c_str(), why.c_str());
                result = std::max(result, Extracted::kSomeUnread);
            }
            if (!file.commit() || !file.close()) {
                error = target + ": " + std::strerror(errno);
                return Extracted::kFailed;
            }
            continue;
        }
        if (!make_dir(target, error))
            return Extracted::kFailed;
        manifest.emplace_back(relative, manifest_line(ka::storage::fields_of(c.entry), relative));
        if (depth >= kMaxNesting) {
            leave_out(target, "nested too deep, not extracted");
            continue;
        }
        StorageHandle sub(ka::storage::open_storage_at(storage, c.sid));
        if (!sub) {
            leave_out(target, "the storage cannot be opened, its entries not extracted");
            continue;
        }
        if (!seen.insert(children_start(sub.get())).second)
            continue; // extracted already: a directory that links back into itself
        const Extracted inner = extract(sub.get(), {target, relative}, depth + 1, seen, manifest, error);
        if (inner == Extracted::kFailed)
            return inner;
        result = std::max(result, inner);
    }
    return result;
}

// Writes the manifest whole or not at all; false with a message.
bool write_manifest(const std::string &path, const std::string &text, std::string &error) {
    atomic_output::Output file;
    FILE *out = file.open(path) ? atomic_output::open_stream(file) : nullptr;
    if (!out) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !written || !file.commit() || !file.close()) {
        error = path + ": write error: " + std::strerror(errno);
        return false;
    }
    return true;
}

int cmd_extract(const char *file, const char *dir) {
    Opened o;
    std::string error;
    if (!open_compound(file, o, error))
        return fail(error);
    if (!make_dir(dir, error))
        return fail(error);
    Seen seen{children_start(o.root.get())};
    ManifestLines lines;
    const Extracted got = extract(o.root.get(), {dir, ""}, 1, seen, lines, error);
    // The manifest goes with every tree that was written, one whose streams
    // could not all be read whole among them. Its lines come in the order
    // of their paths, which the directory's tree shape does not change.
    if (got != Extracted::kFailed) {
        EntryFields rootFields{};
        if (!root_fields(o.root.get(), rootFields))
            return fail(shown_name(file) + ": " + kRootUnread);
        std::sort(lines.begin(), lines.end());
        std::string text = std::string(kManifestHeader) + "\n" + manifest_line(rootFields, "/") + "\n";
        for (const auto &line : lines)
            text += line.second + "\n";
        std::string why;
        if (!write_manifest(std::string(dir) + "/" + kManifestName, text, why))
            return fail(why);
    }
    if (got == Extracted::kSomeUnread)
        return fail("some streams could not be read whole");
    if (got == Extracted::kSomeLeftOut)
        return fail("some entries could not be extracted");
    if (got == Extracted::kFailed)
        return fail(error);
    return 0;
}

// meta [--json] FILE [PATH]
int cmd_meta(int argc, char **argv) {
    bool json = false;
    std::vector<const char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0)
            json = true;
        else
            args.push_back(argv[i]);
    }
    if (args.empty() || args.size() > 2) {
        usage(stderr);
        return 2;
    }
    Opened o;
    std::string error;
    if (!open_compound(args[0], o, error))
        return fail(error);
    return Meta(o.root.get(), shown_name(args[0]).c_str(), args.size() == 2 ? args[1] : nullptr, json);
}

} // namespace

namespace {

int run(int argc, char **argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return standard_output_status();
    }
    // The storage code is built into this program, from the library's
    // sources of the same version.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("ka-cfb %s\nlibka_xbm2 %s storage code, built in\n", KA_CFB_VERSION, KA_CFB_VERSION);
        return standard_output_status();
    }
    if (argc == 3 && std::strcmp(argv[1], "ls") == 0)
        return cmd_ls(argv[2], false);
    if (argc == 4 && std::strcmp(argv[1], "ls") == 0 && std::strcmp(argv[2], "-l") == 0)
        return cmd_ls(argv[3], true);
    if (argc >= 4 && std::strcmp(argv[1], "cat") == 0)
        return cmd_cat(argv[2], argv + 3, argc - 3);
    if (argc == 4 && std::strcmp(argv[1], "extract") == 0)
        return cmd_extract(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "pack") == 0)
        return std::strcmp(argv[3], "-") == 0 ? pack_to_standard_output(argv[2]) : Pack(argv[2], argv[3]);
    if (argc >= 3 && std::strcmp(argv[1], "meta") == 0)
        return cmd_meta(argc - 2, argv + 2);
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "put") == 0)
        return Put(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    if (argc == 4 && std::strcmp(argv[1], "rm") == 0)
        return Remove(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "check") == 0)
        return check_file(argv[2]);
    usage(stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    // Memory that runs out where a command does not say so itself ends the
    // command like any failure: its outputs are undone as their owners go
    // out of scope, and the message needs no memory of its own.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("ka-cfb: out of memory\n", stderr);
        return 1;
    }
}
