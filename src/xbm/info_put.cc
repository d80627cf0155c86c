// InfoPut: stores one item in a caller's self-sized FileInfo record.
//
//   item  offset  type    valid when   bit in dwValid
//   1     8       double  > 0.0        0x1
//   2     24      double  > 0.0        0x2
//   3     16      int32   >= 1         0x4    width in pixels
//   4     32      int32   >= 1         0x8    height in pixels
//   5     36      int32   >= 1         0x10
//   6     40      int32   >= 1         0x20
//   7     44      int32   >= 1         0x40
//   8     48      uint32  0 or 1       0x80
//   9     52      int32   >= 1         0x100
//
// A field exists only when the record's declared size (cbSize) covers all
// of it; dwValid sits at offset 56.
#include "ka_xbm2/xbm.h"

#include <cstddef>
#include <cstring>

static_assert(offsetof(FileInfo, cbSize) == 0);
static_assert(offsetof(FileInfo, dItem1) == 8);
static_assert(offsetof(FileInfo, nWidth) == 16);
static_assert(offsetof(FileInfo, dItem2) == 24);
static_assert(offsetof(FileInfo, nHeight) == 32);
static_assert(offsetof(FileInfo, nItem5) == 36);
static_assert(offsetof(FileInfo, nItem6) == 40);
static_assert(offsetof(FileInfo, nItem7) == 44);
static_assert(offsetof(FileInfo, dwItem8) == 48);
static_assert(offsetof(FileInfo, nItem9) == 52);
static_assert(offsetof(FileInfo, dwValid) == 56);
static_assert(sizeof(FileInfo) == 64);

namespace {

enum class Kind { kDouble, kPositive, kFlag };

struct Item {
    size_t offset;
    Kind kind;
};

constexpr Item kItems[9] = {
    {offsetof(FileInfo, dItem1), Kind::kDouble},   {offsetof(FileInfo, dItem2), Kind::kDouble},
    {offsetof(FileInfo, nWidth), Kind::kPositive}, {offsetof(FileInfo, nHeight), Kind::kPositive},
    {offsetof(FileInfo, nItem5), Kind::kPositive}, {offsetof(FileInfo, nItem6), Kind::kPositive},
    {offsetof(FileInfo, nItem7), Kind::kPositive}, {offsetof(FileInfo, dwItem8), Kind::kFlag},
    {offsetof(FileInfo, nItem9), Kind::kPositive},
};

bool covers(const FileInfo *info, size_t offset, size_t size) {
    return info->cbSize >= 0 && static_cast<size_t>(info->cbSize) >= offset + size;
}

} // namespace

extern "C" uint32_t InfoPut(FileInfo *info, int32_t item, const void *value) {
    if (info == nullptr || item < 1 || item > 9)
        return INFO_NOT_STORED;
    if (value == nullptr)
        return INFO_BAD_VALUE;
    const Item &it = kItems[item - 1];
    const size_t size = it.kind == Kind::kDouble ? sizeof(double) : sizeof(int32_t);

    // The value is judged before the record's size.
    bool valid = false;
    switch (it.kind) {
    case Kind::kDouble: {
        double d;
        std::memcpy(&d, value, sizeof d);
        valid = d > 0.0; // false for a NaN
        break;
    }
    case Kind::kPositive: {
        int32_t n;
        std::memcpy(&n, value, sizeof n);
        valid = n >= 1;
        break;
    }
    case Kind::kFlag: {
        uint32_t n;
        std::memcpy(&n, value, sizeof n);
        valid = n <= 1;
        break;
    }
    }
    if (!valid)
        return INFO_BAD_VALUE;
    if (!covers(info, it.offset, size))
        return INFO_NOT_STORED;

    std::memcpy(reinterpret_cast<char *>(info) + it.offset, value, size);
    if (covers(info, offsetof(FileInfo, dwValid), sizeof(uint32_t)))
        info->dwValid |= 1u << (item - 1);
    return 0;
}
