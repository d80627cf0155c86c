// Finding a library file before it is loaded.
//
// The search looks first in the directory of the library that holds this
// code, then in every directory of LD_LIBRARY_PATH and of PATH, in order.
// A candidate counts as found when it can be opened for reading.
//
// The current directory is never searched, on purpose: a host runs from
// wherever its user happens to be, and a library picked up from there would
// let any file planted in that directory run inside the host. So the search
// list has no trailing "." element, and when the dynamic loader cannot tell
// this library's own directory, the bare name is not probed relative to the
// current directory either; the search goes straight to the list.
#include "compat/alloc_fault.h"
#include "ka_xbm2/filter.h"
#include "loading.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kMaxOwnCandidate = 1023; // own directory plus name, in characters

bool can_open(const char *path) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// The length of the directory part, trailing slash included, of the path of
// the file holding this code, which stays in *path; 0 when the loader cannot
// tell it. A file name without any "/" gives no directory: probing the bare
// name would mean the current directory. The whole path is read: cutting it
// first could leave the last "/" of a parent directory, and the probe would
// then look there instead.
size_t own_directory(const char *&path) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&FindFilter), &info) || !info.dli_fname)
        return 0;
    const char *slash = std::strrchr(info.dli_fname, '/');
    if (!slash)
        return 0;
    path = info.dli_fname;
    return static_cast<size_t>(slash - path) + 1;
}

// Copies text into the caller's buffer of size bytes when it fits with its
// terminator; a path that does not fit is not handed back at all.
bool store(char *name, int16_t size, const char *text) {
    const size_t length = std::strlen(text);
    if (size <= 0 || length + 1 > static_cast<size_t>(size))
        return false;
    std::memcpy(name, text, length + 1);
    return true;
}

// The own-directory probe: D/N when D is known and the candidate can be
// formed within 1023 characters; a longer one is not probed at all. The
// candidate is formed on the stack: this probe needs no memory.
bool found_in_own_directory(char *name, int16_t size) {
    const char *path = nullptr;
    const size_t dir = own_directory(path);
    if (dir == 0)
        return false;
    const size_t length = std::strlen(name);
    if (dir + length > kMaxOwnCandidate)
        return false;
    char candidate[kMaxOwnCandidate + 1];
    std::memcpy(candidate, path, dir);
    std::memcpy(candidate + dir, name, length + 1);
    if (!can_open(candidate) || !store(name, size, candidate))
        return false;
    // A relative path is marked as one ("./" in front) so that dlopen takes
    // it as a path rather than a name to search for, when that still fits.
    if (name[0] != '/') {
        const size_t stored = std::strlen(name);
        if (stored + 3 <= static_cast<size_t>(size)) {
            std::memmove(name + 2, name, stored + 1);
            name[0] = '.';
            name[1] = '/';
        }
    }
    return true;
}

// The search along the list; *short_of_memory when the list, or a candidate
// that was then passed over, could not be formed.
bool found_in_search_list(char *name, int16_t size, bool &short_of_memory) {
    char *list = TokenizePath();
    if (!list) {
        short_of_memory = true;
        return false;
    }
    const char *end = list + std::strlen(list);
    for (char *p = list; *p; ++p)
        if (*p == ':')
            *p = '\0';
    bool found = false;
    for (char *dir = list; dir <= end && !found; dir = NextPathToken(dir)) {
        if (*dir == '\0')
            continue; // empty element, as in "a::b"
        const int n = std::snprintf(nullptr, 0, "%s/%s", dir, name);
        char *candidate = n >= 0 ? static_cast<char *>(ka::compat::heap_malloc(static_cast<size_t>(n) + 1)) : nullptr;
        if (!candidate) {
            short_of_memory = true;
            continue;
        }
        std::snprintf(candidate, static_cast<size_t>(n) + 1, "%s/%s", dir, name);
        found = can_open(candidate) && store(name, size, candidate);
        std::free(candidate);
    }
    FreePathMem(list);
    return found;
}

} // namespace

namespace ka::filter {

bool find_filter(char *name, int16_t size, bool *out_of_memory) {
    bool short_of_memory = false;
    const bool found =
        name && size > 0 && (found_in_own_directory(name, size) || found_in_search_list(name, size, short_of_memory));
    if (out_of_memory)
        *out_of_memory = !found && short_of_memory;
    return found;
}

} // namespace ka::filter

// Searches for the library file name; returns 1 with the path found in
// name, or 0 with name unchanged. size is the buffer's size in bytes,
// terminator included; a path that would not fit is passed over.
extern "C" int32_t FindFilter(char *name, int16_t size) { return ka::filter::find_filter(name, size, nullptr) ? 1 : 0; }

// A new text "LD_LIBRARY_PATH:PATH" (with "/usr/lib" and "/bin" standing in
// for an unset variable), exactly as long as needed; release it with
// FreePathMem. Deliberately without the trailing ":." that would add the
// current directory to the search.
extern "C" char *TokenizePath(void) {
    const char *libs = std::getenv("LD_LIBRARY_PATH");
    const char *paths = std::getenv("PATH");
    if (!libs)
        libs = "/usr/lib";
    if (!paths)
        paths = "/bin";
    const size_t length = std::strlen(libs) + 1 + std::strlen(paths);
    auto *text = static_cast<char *>(ka::compat::heap_malloc(length + 1));
    if (!text)
        return nullptr;
    std::snprintf(text, length + 1, "%s:%s", libs, paths);
    return text;
}

// The address just after token's terminator.
extern "C" char *NextPathToken(char *token) {
    if (!token)
        return nullptr;
    return token + std::strlen(token) + 1;
}

extern "C" void FreePathMem(char *paths) { std::free(paths); }
