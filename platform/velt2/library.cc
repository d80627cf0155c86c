// libvelt2.so's face as a library of the framework's kind: the one exported
// symbol fltLoadPointers, the entry table it hands out, and the sessions
// that C_OpenCGI opens.
//
// Sessions are kept in a registry; every slot call checks its session
// against it, so a stale or foreign pointer is a no-op, never a crash.
#include "velt2.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

namespace velt2 {
namespace {

std::mutex &registry_mutex() {
    static std::mutex m;
    return m;
}

std::set<Session *> &registry() {
    static std::set<Session *> sessions;
    return sessions;
}

} // namespace

Session *open_session() {
    auto *s = new (std::nothrow) Session;
    if (!s)
        return nullptr;
    // Error injection exists only for the tests; without the variable the
    // list stays empty and every slot passes over it.
    if (const char *spec = std::getenv("VELT2_INJECT"); spec && *spec)
        s->injections = parse_injections(spec);
    // A diagnostic copy of the call stream, appended as the calls come, for
    // whatever device the session ends up with.
    if (const char *path = std::getenv("VELT2_TRACE"); path && *path)
        s->log = std::fopen(path, "a");
    std::lock_guard lock(registry_mutex());
    try {
        registry().insert(s);
    } catch (const std::bad_alloc &) {
        delete s; // no session without its place in the registry
        return nullptr;
    }
    return s;
}

Session *find_session(void *p) {
    std::lock_guard lock(registry_mutex());
    auto it = registry().find(static_cast<Session *>(p));
    return it == registry().end() ? nullptr : *it;
}

void close_session(Session *s) {
    {
        std::lock_guard lock(registry_mutex());
        registry().erase(s);
    }
    delete s;
}

void close_sessions_of(SharedLib *lib) {
    std::vector<Session *> bound;
    {
        std::lock_guard lock(registry_mutex());
        for (Session *s : registry())
            if (lib && s->link.lpLib == lib)
                bound.push_back(s);
    }
    for (Session *s : bound)
        close_session(s);
}

void Session::raise(int16_t number, int16_t qualifier) {
    if (pending)
        return;
    pending = true;
    error.nNumber = number;
    error.nQualifier = qualifier;
}

void Session::fail(int16_t number) {
    raise(number);
    if (failure == 0)
        failure = number;
}

} // namespace velt2

namespace {

char szDLLName[260];

// A new session; its first word points to the block where the filter puts
// this library's SharedLib.
void *C_OpenCGI(intptr_t) { return velt2::open_session(); }

GdsfProc *C_GetGDSFAddr(void *session) {
    return velt2::find_session(session) ? velt2::slot_table() : nullptr;
}

// Called when a SharedLib record of this library is released. Sessions
// still bound to that record are closed (an unfinished output is removed),
// since nothing can reach them any more. The answer is 0: the library may
// be closed, as every record holds its own reference to it, so sessions
// opened through other records keep their code loaded anyway, while an
// answer above 0 would leak the reference for good.
int16_t UnLoadGDSF(SharedLib *lib) {
    velt2::close_sessions_of(lib);
    return 0;
}

FilterEntry kEntries[] = {
    {"C_OpenCGI", 2001, reinterpret_cast<void *>(&C_OpenCGI)},
    {"C_GetGDSFAddr", 2002, reinterpret_cast<void *>(&C_GetGDSFAddr)},
    {"UnLoadGDSF", 2003, reinterpret_cast<void *>(&UnLoadGDSF)},
    {"szDLLName", 2004, szDLLName},
};

} // namespace

extern "C" __attribute__((visibility("default"))) void fltLoadPointers(SharedLib *lib) {
    if (!lib)
        return;
    lib->nEntries = static_cast<int16_t>(sizeof kEntries / sizeof kEntries[0]);
    lib->lpEntries = kEntries;
}
