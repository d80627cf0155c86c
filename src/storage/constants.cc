// The exported constants of the compound-file format: the file signature and
// the class ids written into root and storage entries.
#include "format.h"

#include "ka_xbm2/storage.h"

// D0 CF 11 E0 A1 B1 1A E1 when stored little-endian.
KA_API uint64_t SIGNATURE = ka::storage::kSignature;

KA_API uint8_t ROOT_CLASSID[16] = {0x70, 0xAE, 0x7B, 0xEA, 0x3B, 0xFB, 0xCD, 0x11,
                                              0xA9, 0x03, 0x00, 0xAA, 0x00, 0x51, 0x0E, 0xA3};

KA_API uint8_t STORAGE_CLASSID[16] = {0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
