// ka-xbm2's view of the filter library: loaded with dlopen and reached, as a
// framework host reaches it, only through fltLoadPointers and the entry
// table it fills. The library's exported memory-block functions, found with
// dlsym, serve to hand the filter an input block.
#ifndef KA_TOOLS_XBM2_FILTER_LIBRARY_H
#define KA_TOOLS_XBM2_FILTER_LIBRARY_H

#include "ka_xbm2/filter.h"
#include "ka_xbm2/xbm.h"

#include <string>
#include <string_view>

namespace ka::tools::xbm2 {

// Entry points of the table, with their C prototypes.
using ImportFileFn = uint32_t (*)(intptr_t, const char *, const char *, const char *, InterpretStructure *);
using CreateSetupFn = HGLOBAL (*)();
using DestroySetupFn = int32_t (*)(HGLOBAL);
using EscapeSetupFn = int32_t (*)(HGLOBAL, uint32_t, uint32_t, void *, void *, int32_t);
using VersionFn = uint32_t (*)();
using GetFileInfoFn = uint32_t (*)(char *, FileInfo *, void *, TavHookProc);

class FilterLibrary {
public:
    FilterLibrary() = default;
    ~FilterLibrary();
    FilterLibrary(const FilterLibrary &) = delete;
    FilterLibrary &operator=(const FilterLibrary &) = delete;

    // Loads the library from path, or from the default places when path is
    // empty: $KA_XBM2_LIBRARY, then the library directory beside this
    // program's, then the dynamic loader's search. On failure returns false
    // and leaves a reason in error().
    bool load(const std::string &path);
    const std::string &error() const { return error_; }
    const std::string &path() const { return path_; }

    // The entry table as fltLoadPointers filled it.
    const SharedLib &table() const { return lib_; }
    // The entry named name, or null.
    void *entry(const char *name) const;
    template <typename Fn> Fn entry_as(const char *name) const { return reinterpret_cast<Fn>(entry(name)); }

    // A movable block of the library holding bytes and the end marker that
    // memory input needs; null when memory is short. Freed with free_block.
    HGLOBAL block_holding(const std::string &bytes) const;
    void free_block(HGLOBAL block) const;
    // The bytes that a block made by block_holding holds for the filter:
    // everything before its end marker.
    std::string_view block_text(HGLOBAL block) const;

    // The filter's version text (the exported kaxbm_str), or "".
    std::string version_text() const;

    // Loads the output library that the filter will load (found with the
    // library's own search, FindFilter) and keeps it loaded while this
    // object lives, so that what it knows of an import's output outlives
    // the import's session. When it cannot be found or loaded, nothing is
    // held and output_errno answers 0.
    void hold_output_library();
    // Why the output of the latest import in this thread could not be
    // created, written or put in place, as an errno value (the output
    // library's C_OutputErrno row); 0 when it did not fail so, or when the
    // output library does not tell.
    int output_errno() const;

private:
    bool open(const std::string &path);

    void *handle_ = nullptr;
    SharedLib lib_{};
    std::string path_;
    std::string error_;
    HGLOBAL (*global_alloc_)(uint32_t, uint32_t) = nullptr;
    void *(*global_lock_)(HGLOBAL) = nullptr;
    HGLOBAL (*global_free_)(HGLOBAL) = nullptr;
    uint32_t (*global_size_)(HGLOBAL) = nullptr;
    int32_t (*find_filter_)(char *, int16_t) = nullptr;

    void *output_handle_ = nullptr;
    int32_t (*output_errno_)() = nullptr;
};

} // namespace ka::tools::xbm2

#endif
