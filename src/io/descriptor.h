// Internal interface of the structure-descriptor code: how many bytes of
// memory a call of tavReadStruct or tavWriteStruct may touch.
//
// A descriptor fixes the memory layout that the caller's records must have;
// these functions let a caller that does not know the descriptor beforehand
// (the fuzz target) size its memory before the call.
#ifndef KA_IO_DESCRIPTOR_H
#define KA_IO_DESCRIPTOR_H

#include <cstdint>

namespace ka::io {

// Upper bound of the memory bytes that reading (write = false) or writing
// (write = true) `count` records with `desc` can touch, counted from the
// first record's start.
uint64_t struct_memory_extent(const char *desc, int32_t count, bool write);

} // namespace ka::io

#endif
