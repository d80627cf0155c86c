// Loading the filter library and binding its entry table.
#include "filter_library.h"

#include "ka_xbm2/compat.h"
#include "ka_xbm2/io.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace ka::tools::xbm2 {

namespace {

// This program's own directory, from /proc/self/exe.
std::string own_directory() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    buf[n] = '\0';
    std::string p(buf);
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? "" : p.substr(0, slash);
}

} // namespace

FilterLibrary::~FilterLibrary() {
    if (output_handle_ != nullptr)
        dlclose(output_handle_);
    if (handle_ != nullptr)
        dlclose(handle_);
}

bool FilterLibrary::open(const std::string &path) {
    dlerror();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *why = dlerror();
        error_ = why ? why : "cannot load " + path;
        return false;
    }
    path_ = path;
    return true;
}

bool FilterLibrary::load(const std::string &path) {
    if (!path.empty()) {
        if (!open(path))
            return false;
    } else if (const char *env = std::getenv("KA_XBM2_LIBRARY"); env != nullptr && *env != '\0') {
        if (!open(env))
            return false;
    } else {
        // Beside this program: where an installation puts the library
        // relative to the program, then where the build tree has it, then
        // wherever the dynamic loader looks.
        const std::string dir = own_directory();
        bool opened = false;
        for (const char *rel : {KA_XBM2_LIBDIR_FROM_BIN, "../lib"})
            if (!opened && !dir.empty())
                opened = open(dir + "/" + rel + "/libka_xbm2.so");
        if (!opened && !open("libka_xbm2.so"))
            return false;
    }

    auto load_pointers = reinterpret_cast<FltLoadPointersProc>(dlsym(handle_, "fltLoadPointers"));
    if (load_pointers == nullptr) {
        error_ = path_ + " has no fltLoadPointers: not a filter library";
        return false;
    }
    lib_.hLib = handle_;
    load_pointers(&lib_);
    if (lib_.nEntries <= 0 || lib_.lpEntries == nullptr) {
        error_ = path_ + " gave an empty entry table";
        return false;
    }
    // A loader that finds the szDLLName row tells the library where it was
    // loaded from.
    if (char *name = static_cast<char *>(entry("szDLLName")); name != nullptr) {
        char full[PATH_MAX];
        const char *p = realpath(path_.c_str(), full) ? full : path_.c_str();
        const size_t n = strnlen(p, FLT_DLL_NAME_SIZE - 1);
        std::memcpy(name, p, n);
        name[n] = '\0';
    }
    global_alloc_ = reinterpret_cast<decltype(global_alloc_)>(dlsym(handle_, "GlobalAlloc"));
    global_lock_ = reinterpret_cast<decltype(global_lock_)>(dlsym(handle_, "GlobalLock"));
    global_free_ = reinterpret_cast<decltype(global_free_)>(dlsym(handle_, "GlobalFree"));
    global_size_ = reinterpret_cast<decltype(global_size_)>(dlsym(handle_, "GlobalSize"));
    find_filter_ = reinterpret_cast<decltype(find_filter_)>(dlsym(handle_, "FindFilter"));
    return true;
}

void *FilterLibrary::entry(const char *name) const {
    for (int i = 0; i < lib_.nEntries; ++i)
        if (lib_.lpEntries[i].lpszName != nullptr && std::strcmp(lib_.lpEntries[i].lpszName, name) == 0)
            return lib_.lpEntries[i].lpEntry;
    return nullptr;
}

HGLOBAL FilterLibrary::block_holding(const std::string &bytes) const {
    if (global_alloc_ == nullptr || global_lock_ == nullptr || bytes.size() >= UINT32_MAX)
        return nullptr;
    // A memory input ends at its block's last non-zero byte, which is taken
    // for the end marker: the bytes are followed by one.
    HGLOBAL block = global_alloc_(GLOBAL_BLOCK_FLAGS, static_cast<uint32_t>(bytes.size() + 1));
    char *data = static_cast<char *>(global_lock_(block));
    if (data == nullptr)
        return nullptr;
    std::memcpy(data, bytes.data(), bytes.size());
    data[bytes.size()] = static_cast<char>(TAV_END_MARKER);
    return block;
}

void FilterLibrary::free_block(HGLOBAL block) const {
    if (block != nullptr && global_free_ != nullptr)
        global_free_(block);
}

std::string_view FilterLibrary::block_text(HGLOBAL block) const {
    if (block == nullptr || global_lock_ == nullptr || global_size_ == nullptr)
        return {};
    const char *data = static_cast<const char *>(global_lock_(block));
    size_t n = data != nullptr ? global_size_(block) : 0;
    // As the filter takes it: the data end before the last non-zero byte.
    while (n > 0 && data[n - 1] == '\0')
        --n;
    return {data, n > 0 ? n - 1 : 0};
}

std::string FilterLibrary::version_text() const {
    const char *text = handle_ != nullptr ? static_cast<const char *>(dlsym(handle_, "kaxbm_str")) : nullptr;
    return text != nullptr ? std::string(text, strnlen(text, 32)) : std::string();
}

void FilterLibrary::hold_output_library() {
    if (output_handle_ != nullptr || find_filter_ == nullptr)
        return;
    char name[FLT_DLL_NAME_SIZE] = "libvelt2.so";
    if (find_filter_(name, sizeof name) == 0)
        return;
    // The filter loads it with the same path: the loader gives both the
    // one copy.
    output_handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    auto load_pointers = output_handle_ != nullptr
                             ? reinterpret_cast<FltLoadPointersProc>(dlsym(output_handle_, "fltLoadPointers"))
                             : nullptr;
    if (load_pointers == nullptr)
        return;
    SharedLib table{};
    table.hLib = output_handle_;
    load_pointers(&table);
    for (int i = 0; i < table.nEntries && table.lpEntries != nullptr; ++i)
        if (table.lpEntries[i].lpszName != nullptr && std::strcmp(table.lpEntries[i].lpszName, "C_OutputErrno") == 0)
            output_errno_ = reinterpret_cast<int32_t (*)()>(table.lpEntries[i].lpEntry);
}

int FilterLibrary::output_errno() const { return output_errno_ != nullptr ? output_errno_() : 0; }

} // namespace ka::tools::xbm2
