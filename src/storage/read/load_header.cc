// A compound file's identity and header: the exported signature and class
// ids, reading and checking the header record, and measuring how many
// sectors the container can hold.
#include "findings.h"
#include "load_tables.h"

#include "ka_xbm2/storage.h"

#include <cstring>

namespace ka::storage {

bool read_header(HTAV container, StorageHeader &h) {
    std::memset(&h, 0, sizeof h);
    // A failed seek would read the header from wherever the stream stood.
    if (tavSeek(container, 0, 0) < 0)
        return false;
    return tavReadStruct(container, kHeaderDesc, &h, 1) == 1;
}

bool header_acceptable(const StorageHeader &h, const TavIO &container, FindingSink *sink) {
    if (std::memcmp(h.signature, kSignatureBytes, sizeof kSignatureBytes) != 0) {
        damage(sink, Part::kHeader, kNoIndex, "its signature is not D0 CF 11 E0 A1 B1 1A E1: no compound file");
        return false;
    }
    if (container.bIsStream)
        return false;
    // The remaining checks are all made, so that a sink hears of every
    // field that is out of range; the answer is the same.
    bool good = true;
    // byteOrder and sectorShift as one 32-bit value: FE FF 09 00.
    const uint32_t orderAndShift = uint32_t{h.byteOrder} | uint32_t{h.sectorShift} << 16;
    if (orderAndShift != kByteOrderAndShift) {
        good = false;
        if (h.byteOrder != kByteOrderMark)
            damage(sink, Part::kHeader, kNoIndex, "its byte order mark is 0x%04X, not 0xFFFE", h.byteOrder);
        if (h.sectorShift != kSectorShift)
            damage(sink, Part::kHeader, kNoIndex, "its sector shift is %u, not 9: only 512-byte sectors are read",
                   h.sectorShift);
    }
    if (h.miniSectorShift != kMiniSectorShift) {
        good = false;
        damage(sink, Part::kHeader, kNoIndex, "its mini sector shift is %u, not 6 (64 bytes)", h.miniSectorShift);
    }
    if (h.miniStreamCutoff != kMiniStreamCutoff) {
        good = false;
        damage(sink, Part::kHeader, kNoIndex, "its mini stream cutoff is %u, not 4096", h.miniStreamCutoff);
    }
    return good;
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

// D0 CF 11 E0 A1 B1 1A E1 when stored little-endian.
KA_API uint64_t SIGNATURE = ka::storage::kSignature;

// The class ids written into the root entry and into storage entries.
KA_API uint8_t ROOT_CLASSID[16] = {0x70, 0xAE, 0x7B, 0xEA, 0x3B, 0xFB, 0xCD, 0x11,
                                   0xA9, 0x03, 0x00, 0xAA, 0x00, 0x51, 0x0E, 0xA3};

KA_API uint8_t STORAGE_CLASSID[16] = {0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
