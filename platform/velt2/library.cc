// libvelt2.so's face as a library of the framework's kind: the one exported
// symbol fltLoadPointers, the entry table it hands out, and the sessions
// that C_OpenCGI opens.
//
// Sessions are kept in a registry; every slot call checks its session
// against it, so a stale or foreign pointer is a no-op, never a crash.
// Sessions of different imports live in different threads at once, so the
// registry and every field it reads are only touched under its lock.
//
// The registry is a list threaded through the sessions themselves, whose
// head and lock need no destructor: the library is unloaded and loaded again
// as imports come and go, and nothing of the registry may run after its last
// unlock (a destructor walking it then would race with a new copy of the
// library taking the lock at the same address).
//
// Why the latest output failed is kept per thread, since the filter calls
// the library on its host's thread and closes the session before the host
// gets its status: the host asks through the table's C_OutputErrno row
// after the import, holding the library loaded. The value is a plain int,
// which needs no destructor when a thread ends or the library is unloaded.
// It lives in the static thread-local block that the loader sets aside when
// the library is loaded: a thread's first use of a variable of the dynamic
// model asks for memory then, and the C library ends the process when that
// request fails, where a library that finds no room in the static block
// simply fails to load.
#include "velt2.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace velt2 {
namespace {

std::mutex registry_mutex;
Session *registry_head = nullptr; // newest first, linked through Session::next

__attribute__((tls_model("initial-exec"))) thread_local int latest_output_errno = 0;

// The registered session at p, or null; p itself is never dereferenced
// before it is found in the list. The lock is held by the caller.
Session *registered(const void *p) {
    for (Session *s = registry_head; s; s = s->next)
        if (s == p)
            return s;
    return nullptr;
}

} // namespace

void set_output_errno(int error) { latest_output_errno = error; }
int output_errno() { return latest_output_errno; }

Session *open_session() {
    set_output_errno(0);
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
    std::lock_guard lock(registry_mutex);
    s->next = registry_head;
    registry_head = s;
    return s;
}

Session *find_session(void *p) {
    std::lock_guard lock(registry_mutex);
    return registered(p);
}

// The filter puts its SharedLib into the session's first block right after
// C_OpenCGI, in its own thread and without the registry's lock, and then
// asks for the table. The record is taken over under the lock here, so that
// a release in another thread (close_sessions_of) never reads the word the
// filter may be writing.
Session *bind_session(void *p) {
    std::lock_guard lock(registry_mutex);
    Session *s = registered(p);
    if (s)
        s->bound = s->link.lpLib;
    return s;
}

void close_session(Session *s) {
    {
        std::lock_guard lock(registry_mutex);
        for (Session **at = &registry_head; *at; at = &(*at)->next) {
            if (*at == s) {
                *at = s->next;
                break;
            }
        }
    }
    delete s;
}

void close_sessions_of(SharedLib *lib) {
    if (!lib)
        return;
    std::vector<Session *> bound;
    {
        std::lock_guard lock(registry_mutex);
        for (Session *s = registry_head; s; s = s->next)
            if (s->bound == lib)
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

void Session::fail_file(int error) {
    if (failure == 0)
        set_output_errno(error);
    fail(kErrFile);
}

} // namespace velt2

namespace {

char szDLLName[260];

// A new session; its first word points to the block where the filter puts
// this library's SharedLib.
void *C_OpenCGI(intptr_t) { return velt2::open_session(); }

GdsfProc *C_GetGDSFAddr(void *session) { return velt2::bind_session(session) ? velt2::slot_table() : nullptr; }

// Called when a SharedLib record of this library is released. Sessions
// still bound to that record (since their C_GetGDSFAddr) are closed (an unfinished output is removed),
// since nothing can reach them any more. The answer is 0: the library may
// be closed, as every record holds its own reference to it, so sessions
// opened through other records keep their code loaded anyway, while an
// answer above 0 would leak the reference for good.
int16_t UnLoadGDSF(SharedLib *lib) {
    velt2::close_sessions_of(lib);
    return 0;
}

// The system's reason (errno) why the output of the session opened last in
// the calling thread could not be created, written or put in place; 0 when
// it did not fail so.
int32_t C_OutputErrno() { return velt2::output_errno(); }

FilterEntry kEntries[] = {
    {"C_OpenCGI", 2001, reinterpret_cast<void *>(&C_OpenCGI)},
    {"C_GetGDSFAddr", 2002, reinterpret_cast<void *>(&C_GetGDSFAddr)},
    {"UnLoadGDSF", 2003, reinterpret_cast<void *>(&UnLoadGDSF)},
    {"szDLLName", 2004, szDLLName},
    {"C_OutputErrno", 2005, reinterpret_cast<void *>(&C_OutputErrno)},
};

} // namespace

extern "C" __attribute__((visibility("default"))) void fltLoadPointers(SharedLib *lib) {
    if (!lib)
        return;
    lib->nEntries = static_cast<int16_t>(sizeof kEntries / sizeof kEntries[0]);
    lib->lpEntries = kEntries;
}
