// The `put FILE PATH [SRC]` and `rm FILE PATH` commands of ka-cfb: a
// compound file changed in place, one stream added, replaced or removed (a
// storage with everything in it, for rm), by writing the whole file anew
// beside the old one and putting it in place only once it is whole.
#ifndef KA_CFB_EDIT_H
#define KA_CFB_EDIT_H

namespace ka::tools::cfb {

// Adds the stream `path` (Storage/Stream, as cat takes it) to the compound
// file `file`, or replaces the stream of that name, with the bytes of the
// file `source`, or of standard input when `source` is null or "-";
// storages on the way that are missing are made. Prints what went wrong to
// standard error and returns the exit status: 0, 1 for a failure (the file
// then stays as it was), 2 for a bad command line.
int Put(const char *file, const char *path, const char *source);

// Removes the stream or the storage (with everything in it) at `path` from
// `file`; the exit status as for Put.
int Remove(const char *file, const char *path);

} // namespace ka::tools::cfb

#endif
