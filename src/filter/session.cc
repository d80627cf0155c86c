// Opening and closing a session with the graphics output library.
//
// OpenGDSF finds and loads libvelt2.so (unless the caller hands in a loaded
// library), opens the library's session and binds its function table into
// a GdsfSession record; CloseGDSF undoes all of it.
#include "compat/alloc_fault.h"
#include "ka_xbm2/filter.h"

#include "gdsf_slots.h"
#include "loading.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int16_t kNameSize = 260;
constexpr const char *kOutputLibrary = "libvelt2.so";

using OpenCgiProc = void *(*)(intptr_t zero);
using GetAddrProc = GdsfProc *(*)(void *session);

// The library's session begins with a pointer to a block whose first word
// is where the library expects its own SharedLib.
void link_library(void *session, SharedLib *lib) {
    auto *block = *static_cast<SharedLib ***>(session);
    if (block)
        *block = lib;
}

} // namespace

namespace ka::filter {

GdsfSession *open_gdsf(SharedLib *lib, bool *out_of_memory) {
    bool no_memory = false;
    bool loaded_here = false;
    if (!lib) {
        char name[kNameSize];
        std::snprintf(name, sizeof name, "%s", kOutputLibrary);
        if (!find_filter(name, kNameSize, &no_memory)) {
            if (!no_memory)
                std::fprintf(stderr, "error: unable to find filter: %s\n", name);
            if (out_of_memory)
                *out_of_memory = no_memory;
            return nullptr;
        }
        lib = load_shared_lib(name, out_of_memory);
        if (!lib)
            return nullptr;
        loaded_here = true;
    }
    auto *gdsf = static_cast<GdsfSession *>(ka::compat::heap_calloc(1, sizeof(GdsfSession)));
    no_memory = gdsf == nullptr;
    if (gdsf) {
        gdsf->lpLib = lib;
        auto open = reinterpret_cast<OpenCgiProc>(UnxGetProcAddr(lib, "C_OpenCGI"));
        auto get_table = reinterpret_cast<GetAddrProc>(UnxGetProcAddr(lib, "C_GetGDSFAddr"));
        if (open && get_table) {
            gdsf->lpSession = open(0);
            no_memory = gdsf->lpSession == nullptr;
            if (gdsf->lpSession) {
                link_library(gdsf->lpSession, lib);
                gdsf->lpTable = get_table(gdsf->lpSession);
                if (gdsf->lpTable)
                    return gdsf;
                // A session without a table cannot be closed through one;
                // it is left to the library, which is released below.
            }
        }
        std::free(gdsf);
    }
    if (out_of_memory)
        *out_of_memory = no_memory;
    if (loaded_here)
        UnxFreeSharedLib(lib);
    return nullptr;
}

} // namespace ka::filter

// A new session record on lib, or on libvelt2.so found and loaded here when
// lib is null; null when the library cannot be found or loaded or will not
// open a session, or memory runs out. A library loaded here is released
// again on failure; the caller's library never is.
extern "C" GdsfSession *OpenGDSF(SharedLib *lib) { return ka::filter::open_gdsf(lib, nullptr); }

// Closes the library's session, releases the library record and frees the
// session record; returns what the library's session close returned.
extern "C" int32_t CloseGDSF(GdsfSession *gdsf) {
    if (!gdsf)
        return 0;
    const int32_t r = ka::gdsf::CloseSession(gdsf);
    UnxFreeSharedLib(gdsf->lpLib);
    std::free(gdsf);
    return r;
}
