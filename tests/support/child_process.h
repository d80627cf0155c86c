// Helpers for tests that run a case in a forked child whose address space is
// capped, so that an allocation fails for real rather than through a stand-in.
//
// KA_HEAP_IS_SANITIZED is defined under AddressSanitizer, whose allocator
// aborts the process where a capped heap would return null: such tests skip
// themselves there.
#ifndef KA_TESTS_SUPPORT_CHILD_PROCESS_H
#define KA_TESTS_SUPPORT_CHILD_PROCESS_H

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#define KA_HEAP_IS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KA_HEAP_IS_SANITIZED 1
#endif
#endif

namespace ka_test {

// Caps the calling process's address space `headroom` bytes above its
// present size (read from /proc/self/statm). False when the size cannot be
// read or the limit cannot be set; a child then exits with a code of its own
// so that the parent can tell a failed cap from a failed case.
inline bool cap_address_space(rlim_t headroom) {
    long pages = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    const rlimit cap{now + headroom, now + headroom};
    return pages != 0 && setrlimit(RLIMIT_AS, &cap) == 0;
}

} // namespace ka_test

#endif
