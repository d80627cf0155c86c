// Standard output and error sent to other descriptors for one scope, and
// put back on the way out; stdio is flushed on both sides of the switch, so
// that what was printed before or during the scope lands where it belongs.
#ifndef KA_TESTS_SUPPORT_REDIRECTED_OUTPUT_H
#define KA_TESTS_SUPPORT_REDIRECTED_OUTPUT_H

#include <cstdio>
#include <unistd.h>

namespace ka_test {

class RedirectedOutput {
public:
    RedirectedOutput(int out, int err) {
        std::fflush(stdout);
        std::fflush(stderr);
        savedOut_ = dup(STDOUT_FILENO);
        savedErr_ = dup(STDERR_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
    }
    ~RedirectedOutput() {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(savedOut_, STDOUT_FILENO);
        dup2(savedErr_, STDERR_FILENO);
        close(savedOut_);
        close(savedErr_);
    }
    RedirectedOutput(const RedirectedOutput &) = delete;
    RedirectedOutput &operator=(const RedirectedOutput &) = delete;

private:
    int savedOut_, savedErr_;
};

} // namespace ka_test

#endif
