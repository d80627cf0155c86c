// ka-xbm2's view of the file an import writes: the output library writes
// it (into a temporary file that it puts in place when whole), and the host
// only looks at it before and after, tells whether the import wrote it, and
// takes the import back when the import failed, when the user asked to stop
// too late for the filter to hear (a Ctrl-C while the finished picture was
// being written), or when the host itself runs out of memory afterwards.
#ifndef KA_TOOLS_XBM2_OUTPUT_WATCH_H
#define KA_TOOLS_XBM2_OUTPUT_WATCH_H

#include <sys/stat.h>

#include <string>

namespace ka::tools::xbm2 {

class OutputWatch {
public:
    // Looks at what stands under `name` (its links followed) before the
    // import; an old regular file is kept open, to be put back by undo().
    explicit OutputWatch(const std::string &name);
    // Left by an exception (memory that ran out in the host's own work after
    // the import), the watch undoes the import's work first: the program
    // then fails, and a failure leaves no output.
    ~OutputWatch();
    OutputWatch(const OutputWatch &) = delete;
    OutputWatch &operator=(const OutputWatch &) = delete;

    // The output is written as it stands (a FIFO, a device, standard
    // output): what the import wrote there can be neither seen nor undone.
    bool direct() const { return direct_; }
    // Whether the name now holds the import's work: a file that was not
    // there before, or another one than before.
    bool written() const;
    // Takes the import's work back: the old file's bytes, mode, owner and
    // times go back under the name (atomically), or, when there was none,
    // the new file is removed. False when that fails.
    bool undo();

private:
    bool restore();

    std::string name_;
    std::string file_; // what the name leads to
    bool direct_ = false;
    bool existed_ = false;
    struct stat before_ {};
    int old_fd_ = -1; // the file that stood there, open for reading
    int exceptions_;  // uncaught exceptions when the watch began
};

// Why the output `name` cannot be written, or "" when it can; opens and
// creates nothing.
std::string unwritable(const std::string &name);

// Whether `name` is the file standard output is open on (then the host's
// own report must not go there).
bool is_standard_output(const std::string &name);

} // namespace ka::tools::xbm2

#endif
