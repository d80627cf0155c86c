// Loading libraries of the framework's kind and binding their entry tables.
//
// Such a library describes itself through a table of named entries rather
// than through the dynamic loader's symbol table: the loader asks it for the
// one symbol "fltLoadPointers", which fills a SharedLib record with the
// table, and every later lookup walks that table by exact name.
#include "compat/alloc_fault.h"
#include "ka_xbm2/filter.h"
#include "loading.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kDllNameSize = 260; // the "szDLLName" row's text buffer

// The "szDLLName" buffer belongs to the loaded library and is shared by
// every record of it: loads of one library in several threads all write it.
// The lock keeps each copy whole, so the buffer always holds one load's
// path; reading it while another thread loads is left to the host (see
// filter.h). A plain pthread lock: it throws nothing and needs no start-up
// code.
pthread_mutex_t name_lock = PTHREAD_MUTEX_INITIALIZER;

void store_name(char *buffer, const char *path) {
    pthread_mutex_lock(&name_lock);
    std::strncpy(buffer, path, kDllNameSize - 1);
    buffer[kDllNameSize - 1] = '\0';
    pthread_mutex_unlock(&name_lock);
}

FilterEntry *find_entry(SharedLib *lib, const char *name) {
    if (!lib || !name || lib->nEntries <= 0 || !lib->lpEntries)
        return nullptr;
    for (int16_t i = 0; i < lib->nEntries; ++i) {
        FilterEntry &row = lib->lpEntries[i];
        if (row.lpszName && std::strcmp(row.lpszName, name) == 0)
            return &row;
    }
    return nullptr;
}

} // namespace

namespace ka::filter {

SharedLib *load_shared_lib(const char *path, bool *out_of_memory) {
    if (out_of_memory)
        *out_of_memory = false;
    if (!path)
        return nullptr;
    auto *lib = static_cast<SharedLib *>(ka::compat::heap_calloc(1, sizeof(SharedLib)));
    if (!lib) {
        if (out_of_memory)
            *out_of_memory = true;
        return nullptr;
    }
    lib->hLib = dlopen(path, RTLD_LAZY);
    if (!lib->hLib) {
        std::free(lib);
        return nullptr;
    }
    if (void *sym = dlsym(lib->hLib, "fltLoadPointers"))
        reinterpret_cast<FltLoadPointersProc>(sym)(lib);
    if (FilterEntry *row = find_entry(lib, "szDLLName"); row && row->lpEntry)
        store_name(static_cast<char *>(row->lpEntry), path);
    return lib;
}

} // namespace ka::filter

// A new record owning the library handle, with the library's entry table
// bound when it exports "fltLoadPointers"; null when dlopen fails or memory
// runs out. The record is released with UnxFreeSharedLib.
extern "C" SharedLib *UnxLoadSharedLib(const char *path) { return ka::filter::load_shared_lib(path, nullptr); }

extern "C" void *UnxGetProcAddr(SharedLib *lib, const char *name) {
    FilterEntry *row = find_entry(lib, name);
    return row ? row->lpEntry : nullptr;
}

// Frees the record. The library itself is closed unless its "UnLoadGDSF"
// entry answers above 0, which asks for it to stay loaded (its code may
// still be in use by another record).
extern "C" void UnxFreeSharedLib(SharedLib *lib) {
    if (!lib)
        return;
    bool keep = false;
    if (void *entry = UnxGetProcAddr(lib, "UnLoadGDSF")) {
        using UnloadProc = int16_t (*)(SharedLib *);
        keep = static_cast<int16_t>(reinterpret_cast<UnloadProc>(entry)(lib)) > 0;
    }
    if (!keep && lib->hLib)
        dlclose(lib->hLib);
    std::free(lib);
}
