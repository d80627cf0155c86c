// Replaces the program's operator new and delete so that the memory-request
// switch of compat/alloc_fault.h also fails the requests of standard
// containers, in the library and in the platform libraries it loads. Linked
// only into the programs that test running out of memory.
#include "compat/alloc_fault.h"

#include <cstdlib>
#include <new>

namespace {
void *take(std::size_t n) {
    if (ka::compat::allocation_fails())
        return nullptr;
    return std::malloc(n ? n : 1);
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
