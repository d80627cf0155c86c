// Internals of the output files: keeping signals away from the moments when
// a name stands beside the output, and removing named temporaries when a
// signal ends the process.
#ifndef ATOMIC_OUTPUT_SIGNAL_GUARD_H
#define ATOMIC_OUTPUT_SIGNAL_GUARD_H

#include <signal.h>

#include <string>

namespace atomic_output::detail {

// Blocks every signal that can be blocked, in the calling thread, for its
// lifetime; signals that come meanwhile are delivered when it ends.
class SignalBlock {
public:
    SignalBlock();
    ~SignalBlock();
    SignalBlock(const SignalBlock &) = delete;
    SignalBlock &operator=(const SignalBlock &) = delete;

private:
    sigset_t old_;
};

// Registers the file `name` in the directory dir_fd for removal when a
// signal whose action would end the process comes (SIGINT, SIGTERM, SIGHUP
// and the others that terminate by default; not the faults, SIGSEGV and the
// like). The first registration installs a handler for each of them that
// is not ignored; a handler the program had is still called first, and
// only when that handler was a one-shot (SA_RESETHAND) does the next such
// signal end the process, as it would have. The last release puts the
// program's own actions back. Call both with signals blocked (SignalBlock),
// so that no signal falls between creating the file and registering it.
// Returns the slot, or -1 when every slot is taken (the file then simply
// goes unguarded).
int guard_name(int dir_fd, const std::string &name);
void release_guard(int slot);

// A name for a file beside `base` that nobody uses yet, most likely:
// ".<base>.<8 random letters and digits>.tmp", base cut to keep the name
// within 255 bytes.
std::string fresh_name(const std::string &base);

} // namespace atomic_output::detail

#endif
