// The framework core's small process-wide registry of loaded libraries,
// behind one lock: hosts register from whichever thread loads.
#include "drosk.h"

#include <map>
#include <mutex>
#include <string>

namespace {

// Built on first call, so registration also works from another file's static initialisers.
std::mutex &registry_mutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, int32_t> &registry() {
    static std::map<std::string, int32_t> names;
    return names;
}

} // namespace

// Packs 8.5.8 as 0x08050008.
extern "C" uint32_t DRGetCoreVersion(void) { return (8u << 24) | (5u << 16) | 8u; }

extern "C" int32_t DRRegisterLibrary(const char *name) {
    if (!name || !*name)
        return 0;
    std::lock_guard lock(registry_mutex());
    // A new name starts at 0 here, so its first registration returns 1 and its second 2.
    return ++registry()[name];
}

extern "C" int32_t DRUnregisterLibrary(const char *name) {
    if (!name || !*name)
        return 0;
    std::lock_guard lock(registry_mutex());
    auto it = registry().find(name);
    if (it == registry().end())
        return 0;
    int32_t left = --it->second;
    // Erasing at zero keeps every stored count at 1 or more; a count of 2 just drops to 1 and
    // stays.
    if (left <= 0) {
        registry().erase(it);
        return 0;
    }
    return left;
}

extern "C" int32_t DRLibraryCount(const char *name) {
    // An empty name needs no test, since registration never stores one.
    if (!name)
        return 0;
    std::lock_guard lock(registry_mutex());
    auto it = registry().find(name);
    return it == registry().end() ? 0 : it->second;
}
