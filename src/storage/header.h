// The header record of a compound file as the reader checks it.
#ifndef KA_STORAGE_HEADER_H
#define KA_STORAGE_HEADER_H

#include "format.h"

#include "ka_xbm2/io.h"

namespace ka::storage {

// Seeks the container to 0 and reads the 76-byte header record. False when
// it cannot be read in full.
bool read_header(HTAV container, StorageHeader &h);

// The open's checks, in order: signature; the container is not a stream
// inside a storage; byte order 0xFFFE and 512-byte sectors; 64-byte mini
// sectors; a mini-stream cutoff of 4096. Versions, class id and reserved
// bytes are not looked at.
bool header_acceptable(const StorageHeader &h, const TavIO &container);

// Whole or partial sectors after the header that the container holds,
// measured by seeking to its end (which moves it). A container whose length
// cannot be had counts as the largest file positions can address.
uint32_t container_sectors(HTAV container);

} // namespace ka::storage

#endif
