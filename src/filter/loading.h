// The library's own way into the loader and the output session: the same
// work as UnxLoadSharedLib and OpenGDSF, telling a failure for want of
// memory apart from a library that is missing or unusable, so that the
// import can report the one (status 27) and keep the contract's quiet
// ending for the other.
#ifndef KA_FILTER_LOADING_H
#define KA_FILTER_LOADING_H

#include "ka_xbm2/filter.h"

namespace ka::filter {

// FindFilter; when it finds nothing, *out_of_memory says whether the search
// list or a candidate path could not be formed.
bool find_filter(char *name, int16_t size, bool *out_of_memory);

// UnxLoadSharedLib; when it returns null, *out_of_memory says whether its
// record could not be made.
SharedLib *load_shared_lib(const char *path, bool *out_of_memory);

// OpenGDSF; when it returns null, *out_of_memory says whether the search,
// a record or the library's session failed for want of memory (a library of
// this kind declines a session only when its own memory runs out). A search
// that failed for want of memory prints no "unable to find" message.
GdsfSession *open_gdsf(SharedLib *lib, bool *out_of_memory);

} // namespace ka::filter

#endif
