// The program's operator new and delete: the standard containers of the
// storage code built into ka-cfb, and the program's own, take their memory
// here, and a request that cannot be met is counted with the storage code's
// own refusals (memory_requests_refused, storage/tool_interface.h) before
// bad_alloc is thrown. check tells by that count that memory ran out while
// it looked at a file.
#include "storage/tool_interface.h"

#include <cstdlib>
#include <new>

namespace {

void *take(std::size_t n) noexcept {
    void *p = std::malloc(n ? n : 1);
    if (!p)
        ka::storage::note_memory_refused();
    return p;
}

} // namespace

void *operator new(std::size_t n) {
    if (void *p = take(n))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t n) {
    if (void *p = take(n))
        return p;
    throw std::bad_alloc();
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return take(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return take(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
