// A switch that makes the library's memory requests fail on purpose, for the
// tests that check every way out of a function when memory runs out.
//
// Every place where the library asks for memory (the movable blocks, the
// plain heap records, and, in a test program that replaces operator new
// with tests/support/alloc_fault_new.cc, the standard containers) first asks
// allocation_fails(). While the switch is off that is one relaxed load; the
// shipped library never turns it on, since nothing outside the internal
// archive can reach it.
#ifndef KA_COMPAT_ALLOC_FAULT_H
#define KA_COMPAT_ALLOC_FAULT_H

#include <cstddef>
#include <cstdint>

namespace ka::compat {

// Arms the switch: the nth memory request counted from now fails (1 is the
// next one), and with `persistent` every request after it fails as well.
void fail_allocation(uint64_t nth, bool persistent = false);

// Turns the switch off; every request succeeds again as far as memory allows.
void allow_allocations();

// Requests failed by the switch since it was last armed: 0 tells a test that
// the call it made never reached the nth request.
uint64_t failed_allocations();

// True when this memory request is to fail. Counts the request while the
// switch is armed.
bool allocation_fails();

// The plain heap (malloc and calloc) through the switch, for the records that
// come from it rather than from movable blocks; free them with free().
void *heap_malloc(size_t n);
void *heap_calloc(size_t count, size_t size);

// Memory requests refused since the program started, by the switch or for
// want of memory: the library's blocks and heap records, and the requests
// that a program's own operator new reports with note_refused_request. A
// program that tells its user what it found in a file (a checker, say)
// compares the count before and after: a finding made while memory ran out
// may come of that, not of the file.
uint64_t refused_requests();
void note_refused_request();
// p, having counted a refusal when it is null.
void *counted_request(void *p);

} // namespace ka::compat

#endif
