// String and number helpers under the names of common C-runtime extensions.
// Case folding touches only the 26 ASCII letters; every other byte value,
// 128 to 255 included, is left as it is, whatever the locale.
#include "ka_xbm2/compat.h"

#include <cstring>
#include <utility>

namespace {

constexpr unsigned char fold_upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }
constexpr unsigned char fold_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

template <unsigned char (*Fold)(unsigned char)> char *fold_in_place(char *s) {
    for (char *p = s; *p; ++p)
        *p = static_cast<char>(Fold(static_cast<unsigned char>(*p)));
    return s;
}

// Compares at most n positions; the terminator counts as byte 0.
int32_t compare_folded(const char *a, const char *b, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        const int32_t ca = fold_upper(static_cast<unsigned char>(a[i]));
        const int32_t cb = fold_upper(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca - cb;
        if (ca == 0)
            return 0;
    }
    return 0;
}

} // namespace

extern "C" char *strupr(char *s) { return fold_in_place<fold_upper>(s); }
extern "C" char *strlwr(char *s) { return fold_in_place<fold_lower>(s); }
extern "C" char *strlower(char *s) { return fold_in_place<fold_lower>(s); }

extern "C" int32_t stricmp(const char *a, const char *b) { return compare_folded(a, b, UINT64_MAX); }

extern "C" int32_t strnicmp(const char *a, const char *b, uint32_t n) { return compare_folded(a, b, n); }

extern "C" char *strrev(char *s) {
    const size_t n = std::strlen(s);
    for (size_t i = 0; i < n / 2; ++i)
        std::swap(s[i], s[n - 1 - i]);
    return s;
}

extern "C" double dabs(double x) { return x > 0.0 ? x : -x; }
