/*
 * libdrosk.so, the framework's core library. Every library of the
 * framework's kind is linked against it, so it is loaded before any of them;
 * filters call nothing of it by name. Hosts may ask it which core they run
 * on, and may keep a process-wide registry of the framework libraries they
 * have loaded. Every function may be called from any thread at once.
 */
#ifndef KA_DROSK_H
#define KA_DROSK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KA_DROSK_API __attribute__((visibility("default")))

/* The core's version, as major << 24 | minor << 16 | patch. */
KA_DROSK_API uint32_t DRGetCoreVersion(void);
/* Records that a framework library is in use; returns how often the name is
 * now registered, or 0 when name is null or empty. */
KA_DROSK_API int32_t DRRegisterLibrary(const char *name);
/* Drops one registration of name; returns what is left (never below 0). */
KA_DROSK_API int32_t DRUnregisterLibrary(const char *name);
/* How often name is registered. */
KA_DROSK_API int32_t DRLibraryCount(const char *name);

#ifdef __cplusplus
}
#endif

#endif
