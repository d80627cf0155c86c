// Reading and checking a compound file's header record, and measuring how
// many sectors the container can hold.
#include "header.h"

#include <cstring>

namespace ka::storage {

bool read_header(HTAV container, StorageHeader &h) {
    std::memset(&h, 0, sizeof h);
    // A failed seek would read the header from wherever the stream stood.
    if (tavSeek(container, 0, 0) < 0)
        return false;
    return tavReadStruct(container, kHeaderDesc, &h, 1) == 1;
}

bool header_acceptable(const StorageHeader &h, const TavIO &container) {
    if (std::memcmp(h.signature, kSignatureBytes, sizeof kSignatureBytes) != 0)
        return false;
    if (container.bIsStream)
        return false;
    // byteOrder and sectorShift as one 32-bit value: FE FF 09 00.
    const uint32_t orderAndShift = uint32_t{h.byteOrder} | uint32_t{h.sectorShift} << 16;
    if (orderAndShift != kByteOrderAndShift)
        return false;
    if (h.miniSectorShift != kMiniSectorShift)
        return false;
    return h.miniStreamCutoff == kMiniStreamCutoff;
}

uint32_t container_sectors(HTAV container) {
    // Files stay below 2^31 bytes: without a length, that is the bound.
    constexpr uint32_t kMaxSectors = 0x80000000u / kSectorSize - 1;
    const int32_t length = tavSeek(container, 0, 2);
    if (length < 0)
        return kMaxSectors;
    if (static_cast<uint32_t>(length) <= kSectorSize)
        return 0;
    return (static_cast<uint32_t>(length) - kSectorSize + kSectorSize - 1) / kSectorSize;
}

} // namespace ka::storage
