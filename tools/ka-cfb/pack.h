// The `pack DIR FILE` command of ka-cfb: writes a folder as a compound file,
// folders as storages and files as streams.
#ifndef KA_CFB_PACK_H
#define KA_CFB_PACK_H

#include <string>

namespace ka::tools::cfb {

// Packs the folder dir into a new compound file at file. Prints what went
// wrong to standard error and returns the process exit status (0 on success;
// a failed pack leaves what stood under the name before).
int Pack(const char *dir, const char *file);
// The same, naming the output `shown` in its messages.
int Pack(const char *dir, const char *file, const std::string &shown);

} // namespace ka::tools::cfb

#endif
