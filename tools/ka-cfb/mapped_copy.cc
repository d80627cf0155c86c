// Parallel copying into a file through shared mappings: see mapped_copy.h.
//
// Faults: touching a mapped page that has no backing (past the end of its
// file, or a block the file system cannot provide) raises SIGBUS in the
// thread that touched it. While a copy runs, a handler sends such a thread
// back to the start of its part, which then reports failure; a SIGBUS in
// any other thread, or outside a copy, gets the action that was there
// before (by default the end of the process, as without the handler).
#include "mapped_copy.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ka::tools::cfb {

namespace {

// Parts are cut at multiples of this, in the file: large page-cache folios
// are not split between two threads.
constexpr size_t kAlign = 2 << 20;
constexpr size_t kMinPart = 4 << 20;

thread_local sigjmp_buf *t_guard = nullptr;
struct sigaction g_previous;

void OnBusError(int sig, siginfo_t *, void *) {
    if (sigjmp_buf *guard = t_guard)
        siglongjmp(*guard, 1);
    // Not a fault of a copy: returning repeats the access under the
    // previous action.
    sigaction(sig, &g_previous, nullptr);
}

// Installs the handler for as long as it lives; one copy at a time.
class BusErrorGuard {
public:
    BusErrorGuard() {
        lock_.lock();
        struct sigaction sa = {};
        sa.sa_sigaction = &OnBusError;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGBUS, &sa, &g_previous);
    }
    ~BusErrorGuard() {
        sigaction(SIGBUS, &g_previous, nullptr);
        lock_.unlock();
    }
    BusErrorGuard(const BusErrorGuard &) = delete;
    BusErrorGuard &operator=(const BusErrorGuard &) = delete;

private:
    static std::mutex lock_;
};
std::mutex BusErrorGuard::lock_;

// memcpy that reports a SIGBUS instead of dying of it.
bool GuardedCopy(uint8_t *dst, const uint8_t *src, size_t n) {
    sigjmp_buf guard;
    if (sigsetjmp(guard, 1) != 0) {
        t_guard = nullptr;
        return false;
    }
    // The fences keep the compiler from moving the guard's stores across
    // the copy (it knows memcpy leaves them alone; the handler does not).
    t_guard = &guard;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(dst, src, n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_guard = nullptr;
    return true;
}

// One part: mapped from the page that holds its first byte.
bool CopyPart(int fd, int64_t at, const uint8_t *src, size_t n) {
    static const int64_t page = sysconf(_SC_PAGESIZE);
    const int64_t base = at - at % page;
    const size_t len = static_cast<size_t>(at - base) + n;
    void *map = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, base);
    if (map == MAP_FAILED)
        return WriteFully(fd, src, n, at);
    // A hint: where the file system keeps large folios, faults then fill
    // whole ones at a time instead of a page each.
    madvise(map, len, MADV_HUGEPAGE);
    const bool ok = GuardedCopy(static_cast<uint8_t *>(map) + (at - base), src, n);
    munmap(map, len);
    return ok;
}

} // namespace

bool WriteFully(int fd, const uint8_t *src, size_t n, int64_t at) {
    while (n) {
        const ssize_t w = ::pwrite(fd, src, n, at);
        if (w <= 0)
            return false;
        src += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return true;
}

bool CopyIntoFile(int fd, int64_t at, const uint8_t *src, size_t n, unsigned threads) {
    if (n == 0)
        return true;
    const size_t parts = std::clamp<size_t>(n / kMinPart, 1, std::max(threads, 1u));
    // Part k ends at the first multiple of kAlign at or after k/parts of
    // the way (the last part at the end).
    std::vector<int64_t> cut(parts + 1);
    cut[0] = at;
    cut[parts] = at + static_cast<int64_t>(n);
    for (size_t k = 1; k < parts; ++k) {
        const int64_t mid = at + static_cast<int64_t>(n / parts * k);
        cut[k] = std::min<int64_t>(cut[parts], (mid + kAlign - 1) / kAlign * kAlign);
    }
    BusErrorGuard guard;
    std::atomic<bool> ok{true};
    auto run = [&](size_t k) {
        if (cut[k + 1] > cut[k] && !CopyPart(fd, cut[k], src + (cut[k] - at), static_cast<size_t>(cut[k + 1] - cut[k])))
            ok = false;
    };
    std::vector<std::thread> workers;
    workers.reserve(parts - 1);
    for (size_t k = 1; k < parts; ++k) {
        try {
            workers.emplace_back(run, k);
        } catch (const std::system_error &) { // no thread to be had: this one copies the part
            run(k);
        }
    }
    run(0);
    for (std::thread &w : workers)
        w.join();
    return ok;
}

} // namespace ka::tools::cfb
