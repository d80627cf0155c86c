// The library's own way into the loader and the output session: the same
// work as UnxLoadSharedLib and OpenGDSF, telling a failure for want of
// memory apart from a library that is missing or unusable, so that the
// import can report the one (status 27) and keep the contract's quiet
// ending for the other.
#ifndef KA_FILTER_LOADING_H
#define KA_FILTER_LOADING_H

#include "ka_xbm2/filter.h"

namespace ka::filter {

// UnxLoadSharedLib; when it returns null, *out_of_memory says whether its
// record could not be made.
SharedLib *load_shared_lib(const char *path, bool *out_of_memory);

// OpenGDSF; when it returns null, *out_of_memory says whether a record
// could not be made or the library would not open a session (a library of
// this kind declines a session only when its own memory runs out).
GdsfSession *open_gdsf(SharedLib *lib, bool *out_of_memory);

} // namespace ka::filter

#endif
