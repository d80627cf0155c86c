// The stream layer's own entry points behind the exported functions:
// opening (open.cc), moving bytes (transfer.cc) and typed values (typed.cc).
// The exported functions are thin wrappers; the other files of this folder
// call these directly.
#ifndef KA_IO_STREAM_H
#define KA_IO_STREAM_H

#include "record.h"

#include <cstdint>

namespace ka::io {

// tavOpen; when it returns null, *out_of_memory (if given) says whether a
// memory request failed.
HTAV open_stream(char *name, TavSource *src, uint32_t flags, bool *out_of_memory);

// tavRead, tavWrite and tavSeek.
int32_t read_bytes(HTAV h, void *buf, int32_t n);
int32_t write_bytes(HTAV h, const void *buf, int32_t n);
int32_t seek_stream(HTAV h, int32_t offset, int32_t origin);

// Typed values: n items of the kind at any address, converted between the
// stream's byte order and the program's values.
enum class Value { Short, Long, Float, Double };
int32_t read_values(HTAV h, void *dst, uint32_t n, Value kind);
int32_t write_values(HTAV h, const void *src, uint32_t n, Value kind);

} // namespace ka::io

#endif
