// Sweeps a call over every memory request it makes: the call runs once with
// its first request failing, once with its second failing, and so on, until
// a run in which the switch was never reached (the call then made fewer
// requests than the one that was to fail). Each run checks its own result.
//
// Link the test with tests/support/alloc_fault_new.cc (the ka_alloc_fault
// library) so that standard containers are swept as well.
#ifndef KA_TESTS_SUPPORT_ALLOC_SWEEP_H
#define KA_TESTS_SUPPORT_ALLOC_SWEEP_H

#include "compat/alloc_fault.h"

#include <cstdint>

namespace ka_test {

// Arms the switch for one scope and turns it off again on the way out, so
// that the checks after a call allocate freely.
class FailingAllocation {
public:
    explicit FailingAllocation(uint64_t nth, bool persistent = false) { ka::compat::fail_allocation(nth, persistent); }
    ~FailingAllocation() { ka::compat::allow_allocations(); }
    FailingAllocation(const FailingAllocation &) = delete;
    FailingAllocation &operator=(const FailingAllocation &) = delete;
    // Whether the call made inside the scope met the failing request.
    static bool struck() { return ka::compat::failed_allocations() != 0; }
};

// Runs attempt(n) for n = 1, 2, ...: attempt makes the call with its nth
// request failing (a FailingAllocation around the call alone), checks the
// outcome, and returns FailingAllocation::struck() as read inside that
// scope. The sweep ends after the first run that did not strike, or after
// `limit` runs; it returns the number of runs that struck.
template <typename Attempt> uint64_t sweep_allocations(Attempt &&attempt, uint64_t limit = 100000) {
    uint64_t n = 1;
    for (; n <= limit; ++n) {
        if (!attempt(n))
            break;
    }
    return n - 1;
}

} // namespace ka_test

#endif
