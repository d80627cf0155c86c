// Output files that are either whole or not there: the one way in which the
// graphics output library (libvelt2.so) and the command-line tools write the
// files a user names.
//
// A name is followed through its symbolic links, all the way, to what it
// stands for. A regular file there, or a name that does not exist yet, is
// written into an unnamed temporary file (O_TMPFILE) in that directory and
// linked into place only when the caller commits: the name then holds the
// old file or the whole new one, never a part, whatever stops the process
// (SIGKILL included: an unnamed file vanishes with its last descriptor;
// only a SIGKILL within the microseconds of replacing an old file, between
// linking the new one beside it and renaming it over it, leaves that second
// name). A replaced file keeps its mode and, where the system allows, its
// owner. Where the file system has no unnamed files, a named temporary
// beside the target stands in, removed on failure and when a catchable
// signal ends the process.
// Anything else (a FIFO, a character device, a file reached through a
// /proc/self/fd link such as /dev/stdout) is opened and written as it
// stands: no temporary, no rename, and it is never removed.
//
// The code lives in a folder of its own at the top of the tree, as a small
// static library, because its users are separate programs of different
// kinds: libvelt2.so stands in for a platform library of the framework and
// cannot link the filter library's internals in src/, and the tools are
// executables. Each links its own copy; nothing of it is exported.
#ifndef ATOMIC_OUTPUT_ATOMIC_OUTPUT_H
#define ATOMIC_OUTPUT_ATOMIC_OUTPUT_H

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace atomic_output {

// Where a name leads once its symbolic links are followed.
struct Target {
    std::string dir;           // the directory of the final name: "." or a path ending in no slash
    std::string name;          // the final name inside dir
    bool exists = false;       // something stands under it (st holds its lstat)
    bool through_proc = false; // reached through a /proc link to an open file: to be opened as it stands
    struct stat st {};

    // dir and name joined.
    std::string path() const;
};

// Follows path's symbolic links (at most 40) to its target. False, with
// errno set, on a loop, an unreadable link or an empty path.
bool resolve(const std::string &path, Target &target);

// Whether Output::open(path) may work, without creating or opening
// anything (opening a FIFO would wait for a reader): 0, or the errno that
// explains why not (the file or its directory not writable, a directory,
// a missing directory).
int check_writable(const std::string &path);

// Gives the file open at fd the owner (where permitted) and the permission
// bits of `from`. False when the mode cannot be set.
bool copy_owner_and_mode(int fd, const struct stat &from);

// One output file, from open to commit or discard.
class Output {
public:
    Output() = default;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    // An output neither committed nor discarded is discarded.
    ~Output();

    // Opens path for writing, as the opening paragraph says; a regular file
    // that the caller may not write is not replaced (EACCES), as the shell's
    // ">" would not write it. False, with errno set, when it cannot: nothing
    // is then left behind.
    bool open(const std::string &path);

    // The descriptor to write to: open for reading too, unless direct().
    // It stays open, and stays this output's, until close() or discard().
    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    // Writes go straight into the named file (a FIFO, a device ...).
    bool direct() const { return direct_; }
    // The file the name leads to (for messages).
    const std::string &target() const { return target_; }

    // Puts what was written under the name: links the temporary file into
    // place (replacing what stood there atomically); for a direct output,
    // nothing to do. The descriptor stays open on the committed file. False,
    // with errno set, when the file cannot be put in place: the output is
    // then discarded, and whatever stood under the name stays.
    bool commit();

    // Closes the descriptor; a temporary file not committed goes with it (a
    // direct output is closed, never removed). False, with errno set, when
    // close reports an error.
    bool close();

    // Drops what was written: the same as close(), without a result.
    void discard() { close(); }

private:
    bool open_direct(bool through_proc);
    bool open_temporary(const Target &t);
    bool open_named_temporary(mode_t mode);
    bool link_as(const std::string &name);
    bool link_over_target();

    int fd_ = -1;
    int dir_fd_ = -1; // the target's directory (an O_PATH descriptor)
    bool direct_ = false;
    bool committed_ = false;
    bool existed_ = false;  // a file stood under the name when it was opened
    std::string name_;      // the target's name inside its directory
    std::string temp_name_; // the named temporary, when there is one
    int guard_ = -1;        // its slot among the names removed on a fatal signal
    std::string target_;
};

// A stdio stream ("wb") writing through a duplicate of out's descriptor
// (sharing its offset), for writers that want one: closing the stream,
// which tells whether every write reached the file, leaves out open to be
// committed. Null, with errno set, when it cannot be made.
FILE *open_stream(const Output &out);

// Standard output for a program whose output there is data: a descriptor
// of its own on standard output's file, descriptor 1 (and so stdio's
// stdout) then pointing at standard error, so that text that code the
// program does not own prints on stdout (the library's out-of-memory
// message) stays out of the data. -1 (errno set, nothing changed) when
// standard output is not open or no descriptor is left: the program cannot
// write its output, and must say so before it opens anything, since the
// free number would go to the next file opened. Where standard error is
// not open, descriptor 1 stays as it was.
int take_standard_output();

// The folder for scratch files: $TMPDIR, else /tmp.
std::string scratch_folder();

// A scratch file in dir, open for reading and writing, that no name leads
// to, so that nothing is left behind whatever ends the process; where the
// file system has no unnamed files, a named one removed at once. -1, errno
// set, when it cannot be made.
int scratch_file(const std::string &dir);

// Copies the whole of the file open at `from`, from its start, to the
// descriptor `to` at that descriptor's own position (at its end when it was
// opened to append, as the shell's ">>" opens it). False, errno set, when a
// read or a write fails.
bool copy_file_to(int from, int to);

// For tests: makes open() behave as on a file system without O_TMPFILE, so
// that the named temporary is used. Never set in normal use.
void use_named_temporaries(bool on);

} // namespace atomic_output

#endif
