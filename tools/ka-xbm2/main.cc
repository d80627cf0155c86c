// ka-xbm2: a command-line host for the XBM import filter.
//
// It loads libka_xbm2.so with dlopen, fetches its entry table with
// fltLoadPointers and works only through that table, as any host of the
// framework does:
//
//   ka-xbm2 import IN.xbm OUT.png|OUT.pbm|OUT.trace   import through the
//           output library (the device follows OUT's extension or --device)
//   ka-xbm2 info IN.xbm      width and height, through GetFileInfo
//   ka-xbm2 entries          the entry table and the filter's version
//
// The input reaches the filter as a named file, as a memory block or through
// a host I/O routine (--input=file|memory|hook). By default a regular file
// is named and anything else (a pipe, a terminal) is read into a memory
// block, since the filter's own file streams must seek. "-" stands for
// standard input as IN and for standard output as OUT.
#include "filter_library.h"
#include "host_io.h"
#include "host_status.h"
#include "input.h"
#include "output_watch.h"
#include "size_check.h"

#include "atomic_output/atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

using namespace ka::tools::xbm2;

namespace {

const char kUsage[] = "usage: ka-xbm2 [options] import IN.xbm OUT.png|OUT.pbm|OUT.trace\n"
                      "       ka-xbm2 [options] info IN.xbm\n"
                      "       ka-xbm2 [options] entries\n"
                      "       ka-xbm2 --version\n"
                      "\n"
                      "Imports X BitMap pictures through the libka_xbm2 filter.\n"
                      "\n"
                      "  import   draws IN through the output library into OUT; the device is\n"
                      "           chosen by OUT's extension (png, pbm, trace) unless --device\n"
                      "           names it. A progress bar is shown on a terminal; Ctrl-C stops\n"
                      "           the import (and nothing is written).\n"
                      "  info     prints the picture's width and height.\n"
                      "  entries  prints the filter's entry table and its version.\n"
                      "\n"
                      "IN - is standard input; OUT - is standard output, and needs --device.\n"
                      "\n"
                      "options:\n"
                      "  --input=file|memory|hook  how the filter gets IN: by name (the default\n"
                      "                            for a regular file), as a memory block (the\n"
                      "                            default for a pipe), or through a host I/O\n"
                      "                            routine\n"
                      "  --device=NAME             output device: png, pbm or trace\n"
                      "  --library=PATH            the filter library to load (default: the one\n"
                      "                            installed beside this program; or $KA_XBM2_LIBRARY)\n"
                      "  -q, --quiet               no progress bar\n"
                      "  -h, --help                this text\n"
                      "  --version                 this program's version and the filter's\n";

struct Options {
    InputMode input = InputMode::kAuto;
    std::string device;
    std::string library;
    bool quiet = false;
    std::vector<std::string> args;
};

int usage_error(const std::string &why) {
    std::fprintf(stderr, "ka-xbm2: %s\n%s", why.c_str(), kUsage);
    return 2;
}

// A command line that names something that cannot work: the reason only.
int bad_argument(const std::string &why) {
    std::fprintf(stderr, "ka-xbm2: %s\n", why.c_str());
    return 2;
}

int fail(const std::string &why) {
    std::fprintf(stderr, "ka-xbm2: %s\n", why.c_str());
    return 1;
}

// The output devices of the output library, chosen by name or by the output
// file's extension, in any case.
bool known_device(std::string name) {
    for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "png" || name == "pbm" || name == "trace";
}

std::string extension(const std::string &path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    return path.substr(dot + 1);
}

// The host's records for one call into the filter, and the input they name.
struct Call {
    const FilterLibrary &lib;
    HostStatus status;
    HostBlock host{};
    InterpretStructure interp{};
    HGLOBAL setup = nullptr;
    HGLOBAL block = nullptr;
    HostFile file;
    std::string name; // the input name handed to the filter

    Call(const FilterLibrary &l, bool bar) : lib(l), status(bar) {}
    ~Call() {
        if (setup != nullptr)
            lib.entry_as<DestroySetupFn>("DestroySetup")(setup);
        lib.free_block(block);
    }

    // Prepares the input of the given kind; false with a reason on failure.
    bool prepare(InputMode mode, const Input &in, std::string &why) {
        name = in.path;
        if (mode == InputMode::kMemory) {
            // Reading a pipe may take a while: its bytes are counted as
            // they come.
            std::string bytes;
            const bool read = read_whole(in, bytes, [&](int64_t n) { status.show_bytes_read(n); });
            const int error = errno;
            status.finish();
            if (!read) {
                why = "cannot read " + in.shown + ": " + std::strerror(error);
                return false;
            }
            block = lib.block_holding(bytes);
            if (block == nullptr) {
                why = "out of memory for the input block";
                return false;
            }
            name.clear();
        } else if (mode == InputMode::kHook) {
            file.path = in.path;
            if (in.standard)
                file.given_fd = STDIN_FILENO;
            name.clear();
        }
        return true;
    }
};

// The status of a command whose output is text on standard output: 0 once
// all of it is written (a write that failed along the way counts, not only
// the last flush), else 1 with a message.
int standard_output_status() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    return fail(std::string("cannot write standard output: ") + std::strerror(errno));
}

int cmd_entries(const FilterLibrary &lib) {
    const SharedLib &t = lib.table();
    for (int i = 0; i < t.nEntries; ++i)
        std::printf("%-20s %d\n", t.lpEntries[i].lpszName, static_cast<int>(t.lpEntries[i].nId));
    if (auto version = lib.entry_as<VersionFn>("TAVGetFilterVersion"))
        std::printf("version 0x%08X\n", version());
    if (const char *name = static_cast<const char *>(lib.entry("szDLLName")))
        std::printf("loaded from %s\n", name);
    return standard_output_status();
}

// This program's version, then the filter library's, as the loaded library
// gives it: its version text and its version word.
int cmd_version(const Options &o) {
    std::printf("ka-xbm2 %s\n", KA_XBM2_VERSION);
    std::fflush(stdout);
    FilterLibrary lib;
    if (!lib.load(o.library))
        return fail("cannot load the filter library: " + lib.error());
    const std::string text = lib.version_text();
    std::printf("libka_xbm2 %s", text.empty() ? "(no version text)" : text.c_str());
    if (auto version = lib.entry_as<VersionFn>("TAVGetFilterVersion"))
        std::printf(", filter version 0x%08X", version());
    std::printf("\n");
    return standard_output_status();
}

// What is wrong with the sizes of the text in block (or, without a block,
// in the regular file in), when the filter found no usable width and
// height; "" when the text has no size lines at all.
std::string size_problem_of(const FilterLibrary &lib, HGLOBAL block, const Input &in) {
    if (block == nullptr)
        return size_problem_of_file(in.path);
    const std::string_view text = lib.block_text(block);
    size_t at = 0;
    return size_problem([&] { return at < text.size() ? static_cast<unsigned char>(text[at++]) : -1; });
}

// GetFileInfo on the input; when it finds no usable size (INFO_BAD_VALUE) and
// problem is given, *problem says why (see size_problem_of).
uint32_t query_info(const FilterLibrary &lib, InputMode mode, const Input &in, FileInfo &info,
                    std::string *problem = nullptr) {
    auto get = lib.entry_as<GetFileInfoFn>("GetFileInfo");
    if (get == nullptr)
        return INFO_BAD_SIZE;
    Call call(lib, false);
    std::string why;
    if (!call.prepare(mode, in, why))
        return FLT_ERR_INPUT_OPEN;
    info = FileInfo{};
    info.cbSize = sizeof(FileInfo);
    std::vector<char> name(call.name.begin(), call.name.end());
    name.push_back('\0');
    const uint32_t r = mode == InputMode::kHook ? get(name.data(), &info, &call.file, host_io)
                                                : get(name.data(), &info, call.block, nullptr);
    if (r == INFO_BAD_VALUE && problem != nullptr)
        *problem = size_problem_of(lib, call.block, in);
    return r;
}

// The input kind for in, or, for an input the filter cannot read by name
// (one that cannot seek, which it would read wrongly, or standard input
// past its start), a message in *why.
InputMode input_mode(const Options &o, const Input &in, std::string *why) {
    const InputMode mode = resolve_input(o.input, in);
    if (mode == InputMode::kFile)
        *why = is_unseekable(in) ? unseekable_by_name() : past_start_by_name(in);
    return mode;
}

int cmd_info(const FilterLibrary &lib, const Options &o) {
    if (o.args.size() != 2)
        return usage_error("info takes one input file");
    const Input in(o.args[1]);
    if (const std::string reason = unreadable(in); !reason.empty())
        return fail("cannot open " + in.shown + ": " + reason);
    std::string why;
    const InputMode mode = input_mode(o, in, &why);
    if (!why.empty())
        return bad_argument("cannot read " + in.shown + ": " + why);
    FileInfo info{};
    std::string problem;
    const uint32_t r = query_info(lib, mode, in, info, &problem);
    if (r != 0)
        return fail(in.shown + ": " + (problem.empty() ? status_text(r) : problem));
    std::printf("width %d\nheight %d\n", info.nWidth, info.nHeight);
    return standard_output_status();
}

// The output as the output library and the user see it: "-" is standard
// output, which the library opens as /dev/stdout (and writes as it stands).
struct Output {
    explicit Output(const std::string &arg)
        : standard(arg == "-"), path(standard ? "/dev/stdout" : arg), shown(standard ? "standard output" : arg) {}
    ~Output() {
        for (int fd : {scratch, taken})
            if (fd >= 0)
                ::close(fd);
    }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // For "-", before anything is opened: standard output's file moves to a
    // descriptor of its own and descriptor 1 (stdio's stdout) goes to
    // standard error (atomic_output::take_standard_output), so that the
    // message the library prints on stdout when memory runs out stays out
    // of the picture. A pipe, a terminal or a
    // device is written by the library as it stands, through its /dev/fd
    // name. A regular file is written at the descriptor's own position,
    // as the shell opened it (at its end for ">>"), and a socket, which no
    // name opens again, through its descriptor: the library writes a
    // scratch file, copied there once the picture is whole (deliver()), so
    // that a failed import leaves the file as it was. 0, or the errno of
    // what failed, which `problem` names: standard output is not open (its
    // free number would go to the next file opened, the input among them,
    // and the picture would be written over that), or the scratch file
    // cannot be made.
    int take_standard_output(std::string &problem) {
        if (!standard)
            return 0;
        taken = atomic_output::take_standard_output();
        if (taken < 0) {
            const int error = errno;
            problem = "cannot write standard output";
            return error;
        }
        struct stat st {};
        if (::fstat(taken, &st) == 0 && (S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode))) {
            const std::string folder = atomic_output::scratch_folder();
            scratch = atomic_output::scratch_file(folder);
            if (scratch < 0) {
                const int error = errno;
                problem = "cannot make a temporary file in " + folder + " for standard output";
                return error;
            }
        }
        path = "/dev/fd/" + std::to_string(scratch >= 0 ? scratch : taken);
        return 0;
    }

    // Copies a whole picture from the scratch file to standard output; true
    // when there is none. False, errno set, when the copy fails.
    bool deliver() const { return scratch < 0 || atomic_output::copy_file_to(scratch, taken); }

    bool standard;
    std::string path;
    std::string shown;
    int taken = -1;   // standard output's file, for "-"
    int scratch = -1; // where the library writes when that is a regular file or a socket
};

// Why a failed import failed, in words, from what the filter reported, the
// output library's reason and a look at the input and the output.
std::string import_failure(const FilterLibrary &lib, const Input &in, const Output &out,
                           const std::vector<uint32_t> &errors, const std::function<uint32_t(FileInfo &)> &size_of) {
    if (std::find(errors.begin(), errors.end(), uint32_t{FLT_ERR_INPUT_OPEN}) != errors.end()) {
        const std::string reason = unreadable(in);
        return status_text(FLT_ERR_INPUT_OPEN) + (reason.empty() ? "" : " (" + reason + ")");
    }
    // The output library tells the filter only that the output failed; it
    // keeps the system's reason for the host.
    if (const int error = lib.output_errno(); error != 0)
        return "cannot write " + out.shown + ": " + std::strerror(error);
    // Otherwise the usual causes: the input was no XBM text at all, or the
    // output cannot be written.
    FileInfo info{};
    if (size_of(info) == INFO_BAD_VALUE)
        return "not an XBM picture (no width and height found)";
    if (const std::string reason = unwritable(out.path); !reason.empty())
        return "cannot write " + out.shown + ": " + reason;
    return "";
}

// Takes back what the import wrote under the output name (see OutputWatch),
// saying so when that cannot be done.
void take_back(OutputWatch &output, const Output &out) {
    if (!output.undo())
        std::fprintf(stderr, "ka-xbm2: cannot take the output back: %s: %s\n", out.shown.c_str(), std::strerror(errno));
}

int cmd_import(FilterLibrary &lib, const Options &o) {
    if (o.args.size() != 3)
        return usage_error("import takes an input file and an output file");
    const Input in(o.args[1]);
    Output out(o.args[2]);
    auto import = lib.entry_as<ImportFileFn>("ImportFile");
    auto create = lib.entry_as<CreateSetupFn>("CreateSetup");
    auto escape = lib.entry_as<EscapeSetupFn>("EscapeSetup");
    if (import == nullptr || create == nullptr || escape == nullptr)
        return fail(lib.path() + " lacks the import entries");
    if (out.standard && o.device.empty())
        return bad_argument("standard output (-) as the output needs --device=png|pbm|trace");
    if (o.device.empty() && !known_device(extension(out.path)))
        return bad_argument("cannot tell the kind of output from " + out.path +
                            ": name it .png, .pbm or .trace, or give --device=png|pbm|trace");
    if (!o.device.empty() && !known_device(o.device))
        return bad_argument("unknown output device: " + o.device + " (png, pbm or trace)");
    if (std::string problem; const int error = out.take_standard_output(problem))
        return fail(problem + ": " + std::strerror(error));
    if (is_directory(in))
        return fail("cannot import " + in.shown + ": " + std::strerror(EISDIR));
    // A file, which can be read again, or a pipe or a device, which cannot.
    const bool regular = readable_by_name(in);
    std::string why;
    const InputMode mode = input_mode(o, in, &why);
    if (!why.empty())
        return bad_argument("cannot import " + in.shown + ": " + why);

    Call call(lib, !o.quiet && ::isatty(STDERR_FILENO));
    if (!call.prepare(mode, in, why))
        return fail(why);
    call.setup = create();
    if (call.setup == nullptr)
        return fail("the filter could not make a setup record");
    call.host.lpStatusData = &call.status;
    call.host.lpfnStatus = &HostStatus::callback;
    call.host.hInputData = call.block;
    call.interp.hSetup = call.setup;
    call.interp.lpHost = &call.host;
    call.interp.lpszHostText1 = "ka-xbm2";
    call.interp.lpszHostText2 = o.args[1].c_str();
    call.interp.lpszHostText3 = o.args[2].c_str();
    if (mode == InputMode::kHook) {
        escape(call.setup, FLT_ESCAPE_HOST_IO, FLT_ESCAPE_WORD_SIZE, reinterpret_cast<void *>(&host_io), nullptr, 0);
        call.interp.lpHostStream = &call.file;
        // A pipe has no length for the filter to measure progress by.
        if (!regular)
            call.status.count_bytes([file = &call.file] { return file->position(); });
    }

    // The picture's size, asked of the input: of the block read here, or of
    // the file (a pipe cannot be read twice); FLT_ERR_INPUT_OPEN when it
    // cannot be asked.
    auto size_of_input = [&](FileInfo &info) -> uint32_t {
        if (call.block != nullptr) {
            char empty[1] = {'\0'};
            info = FileInfo{};
            info.cbSize = sizeof info;
            return lib.entry_as<GetFileInfoFn>("GetFileInfo")(empty, &info, call.block, nullptr);
        }
        if (regular)
            return query_info(lib, InputMode::kFile, in, info);
        return FLT_ERR_INPUT_OPEN;
    };

    // A picture without a raster (no usable width or height) would import
    // as an empty picture: it is refused before anything is drawn, saying
    // why.
    if (FileInfo info{}; size_of_input(info) == INFO_BAD_VALUE) {
        const std::string problem = size_problem_of(lib, call.block, in);
        return fail("cannot import " + in.shown + ": " +
                    (problem.empty() ? "not an XBM picture (no width and height found)" : problem));
    }

    // Whatever stands under the output name now is not this import's work.
    OutputWatch output(out.path);
    // The output library stays loaded after the import's session, so that
    // it can still say why an output failed.
    lib.hold_output_library();

    call.status.catch_interrupt();
    const uint32_t status = import(0, o.device.c_str(), out.path.c_str(), call.name.c_str(), &call.interp);
    call.status.release_interrupt();
    call.status.finish();

    // A pipe that the host's routine read cannot be asked again; the bytes
    // that the routine kept can, when they are all that the filter saw:
    // from here on they stand for the input.
    const bool asked_after = mode == InputMode::kHook && !regular && !call.file.head.empty() &&
                             call.file.head_is_all() && call.block == nullptr;
    if (asked_after)
        call.block = lib.block_holding(call.file.head);

    // Ctrl-C stops the import, and the output library then writes nothing;
    // one that came after the last row, when the filter no longer asks,
    // still means the user wants no output: what stood under the name
    // before is put back (or the new file removed when nothing did). A
    // device or a pipe keeps what it was sent.
    if (call.status.stopped() || call.status.interrupted()) {
        take_back(output, out);
        if (call.status.stopped())
            std::fprintf(stderr, "ka-xbm2: import stopped %s; nothing written\n", call.status.progress_text().c_str());
        else
            std::fprintf(stderr, "ka-xbm2: import interrupted; nothing written\n");
        return 130;
    }
    // Every error the filter reported, once, and the status if it was not
    // among them. An error reported along the way fails the import even
    // when the closing status is 0: the picture is then incomplete, and
    // what the output library wrote of it goes, as after a stop.
    std::vector<uint32_t> errors = call.status.errors();
    if (status != 0)
        errors.push_back(status);
    if (call.status.lost_report())
        errors.push_back(FLT_ERR_NO_MEMORY);
    if (!errors.empty()) {
        take_back(output, out);
        if (const std::string cause = import_failure(lib, in, out, errors, size_of_input); !cause.empty())
            return fail("cannot import " + in.shown + ": " + cause);
        std::vector<uint32_t> shown;
        for (uint32_t e : errors) {
            if (std::find(shown.begin(), shown.end(), e) != shown.end())
                continue;
            shown.push_back(e);
            std::fprintf(stderr, "ka-xbm2: cannot import %s: %s\n", in.shown.c_str(), status_text(e).c_str());
        }
        return 1;
    }
    // A picture without a raster that could not be refused before the
    // import: what was written goes, as far as it can be taken back.
    if (FileInfo info{}; asked_after && call.block != nullptr && size_of_input(info) == INFO_BAD_VALUE) {
        take_back(output, out);
        const std::string problem = size_problem_of(lib, call.block, in);
        return fail("cannot import " + in.shown + ": " +
                    (problem.empty() ? "not an XBM picture (no width and height found)" : problem));
    }
    if (!output.direct() && !output.written())
        return fail("nothing was written to " + out.shown + " (is the output library installed?)");

    // The report goes where the picture does not. It is made before a
    // picture held for standard output goes out: memory that runs out while
    // it is made fails the import with nothing written there.
    FILE *report = is_standard_output(out.path) ? stderr : stdout;
    FileInfo info{};
    const bool sized = size_of_input(info) == 0;
    if (!out.deliver())
        return fail("cannot import " + in.shown + ": cannot write standard output: " + std::strerror(errno));
    if (sized)
        std::fprintf(report, "wrote %s (%d x %d pixels)\n", out.shown.c_str(), info.nWidth, info.nHeight);
    else
        std::fprintf(report, "wrote %s\n", out.shown.c_str());
    return 0;
}

} // namespace

namespace {

int run(int argc, char **argv) {
    Options o;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return standard_output_status();
        } else if (a == "--version") {
            version = true;
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (a.rfind("--input=", 0) == 0) {
            const std::string v = a.substr(8);
            if (v == "file")
                o.input = InputMode::kFile;
            else if (v == "memory")
                o.input = InputMode::kMemory;
            else if (v == "hook")
                o.input = InputMode::kHook;
            else
                return usage_error("unknown input kind: " + v);
        } else if (a.rfind("--device=", 0) == 0) {
            o.device = a.substr(9);
        } else if (a.rfind("--library=", 0) == 0) {
            o.library = a.substr(10);
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option: " + a);
        } else {
            o.args.push_back(a);
        }
    }
    if (version)
        return cmd_version(o);
    if (o.args.empty())
        return usage_error("no command given");
    const std::string &cmd = o.args[0];
    if (cmd != "import" && cmd != "info" && cmd != "entries")
        return usage_error("unknown command: " + cmd);

    FilterLibrary lib;
    if (!lib.load(o.library))
        return fail("cannot load the filter library: " + lib.error());
    if (cmd == "entries")
        return o.args.size() == 1 ? cmd_entries(lib) : usage_error("entries takes no arguments");
    if (cmd == "info")
        return cmd_info(lib, o);
    return cmd_import(lib, o);
}

} // namespace

int main(int argc, char **argv) {
    // Memory that runs out in the program's own work ends it like any
    // failure: what it was writing is undone as its owner goes out of scope,
    // and the message needs no memory of its own.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("ka-xbm2: out of memory\n", stderr);
        return 1;
    }
}
