// The memory-request switch of alloc_fault.h. The counters are atomic so
// that a test may arm it while other threads of the program allocate; the
// count is then shared by all threads.
#include "alloc_fault.h"

#include <atomic>
#include <cstdlib>

namespace ka::compat {

namespace {
std::atomic<bool> armed{false};
std::atomic<bool> persists{false};
std::atomic<uint64_t> target{0}; // the request that fails
std::atomic<uint64_t> seen{0};   // requests counted since arming
std::atomic<uint64_t> failed{0};
} // namespace

void fail_allocation(uint64_t nth, bool persistent) {
    allow_allocations();
    seen.store(0, std::memory_order_relaxed);
    failed.store(0, std::memory_order_relaxed);
    target.store(nth, std::memory_order_relaxed);
    persists.store(persistent, std::memory_order_relaxed);
    armed.store(nth != 0, std::memory_order_release);
}

void allow_allocations() { armed.store(false, std::memory_order_release); }

uint64_t failed_allocations() { return failed.load(std::memory_order_relaxed); }

bool allocation_fails() {
    if (!armed.load(std::memory_order_acquire))
        return false;
    const uint64_t n = seen.fetch_add(1, std::memory_order_relaxed) + 1;
    const uint64_t nth = target.load(std::memory_order_relaxed);
    if (n < nth || (n > nth && !persists.load(std::memory_order_relaxed)))
        return false;
    failed.fetch_add(1, std::memory_order_relaxed);
    return true;
}

namespace {
std::atomic<uint64_t> refused{0};
} // namespace

uint64_t refused_requests() { return refused.load(std::memory_order_relaxed); }

void note_refused_request() { refused.fetch_add(1, std::memory_order_relaxed); }

void *counted_request(void *p) {
    if (!p)
        note_refused_request();
    return p;
}

void *heap_malloc(size_t n) { return counted_request(allocation_fails() ? nullptr : std::malloc(n)); }

void *heap_calloc(size_t count, size_t size) {
    return counted_request(allocation_fails() ? nullptr : std::calloc(count, size));
}

} // namespace ka::compat
