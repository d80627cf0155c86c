/*
 * Types shared by every part of libka_xbm2's C interface: handles, the
 * entry-table records that every library of the framework's kind hands out,
 * the host callbacks, and the filter's status codes.
 *
 * Everything here is plain C so that a host written in C or C++ sees one
 * binary layout (Linux x86-64, LP64).
 */
#ifndef KA_XBM2_TYPES_H
#define KA_XBM2_TYPES_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
#define KA_EXTERN_C_BEGIN extern "C" {
#define KA_EXTERN_C_END }
#else
#define KA_EXTERN_C_BEGIN
#define KA_EXTERN_C_END
#endif

/* Marks every declaration that belongs to the library's exported surface. */
#define KA_API __attribute__((visibility("default")))

KA_EXTERN_C_BEGIN

/* Handle of a movable memory block: the address of its 32-byte header. */
typedef void *HGLOBAL;
/* Stream or storage handle: a movable block whose data is one TavIO record. */
typedef HGLOBAL HTAV;

/* One row of an entry table: a named entry point or data item. */
typedef struct FilterEntry {
    const char *lpszName; /* compared exactly (case-sensitive) by lookups */
    int32_t nId;
    void *lpEntry;        /* address of the function or data item */
} FilterEntry;

/* A loaded library of the framework's kind and its entry table. */
typedef struct SharedLib {
    void *hLib;              /* the dynamic loader's handle */
    int16_t nEntries;        /* rows in lpEntries; 0 or less means none */
    FilterEntry *lpEntries;
} SharedLib;

/* The library entry every framework library exports by name: fills nEntries
 * and lpEntries of the given record (a null record is ignored). */
typedef void (*FltLoadPointersProc)(SharedLib *lib);

/*
 * The host's status callback. kind: 0 progress, 1 message, 2 question or stop
 * confirmation, 3 error report. args points to ten words, or is null. A
 * non-zero answer means yes, or a request to stop.
 */
typedef int32_t (*StatusProc)(void *data, int32_t kind, uint32_t code, uint32_t a,
                              uint32_t b, uint32_t c, intptr_t *args);

/*
 * Stream hook: hook(cookie, op, arg, count). Operations: 1 open (count carries
 * the open flags), 2 read, 3 write, 4 seek (arg addresses the 32-bit offset,
 * count is the origin), 5 close, 6 exists, 7 delete.
 */
typedef intptr_t (*TavHookProc)(void *cookie, int32_t op, void *arg, int32_t count);

enum {
    TAV_HOOK_OPEN = 1,
    TAV_HOOK_READ = 2,
    TAV_HOOK_WRITE = 3,
    TAV_HOOK_SEEK = 4,
    TAV_HOOK_CLOSE = 5,
    TAV_HOOK_EXISTS = 6,
    TAV_HOOK_DELETE = 7
};

/* Filter status codes (unsigned 32-bit, 0 is success). */
enum {
    FLT_OK = 0,
    FLT_ERR_INPUT_OPEN = 7,     /* the input could not be opened */
    FLT_ERR_NO_SESSION = 12,    /* no output session at close */
    FLT_ERR_END_OF_INPUT = 21,  /* the input ended early */
    FLT_ERR_OUTPUT = 26,        /* general output error */
    FLT_ERR_NO_MEMORY = 27,     /* a memory request failed */
    FLT_ERR_STOPPED = 61        /* the host asked to stop and confirmed */
};

/* Status kinds of StatusProc. */
enum {
    STATUS_PROGRESS = 0,
    STATUS_MESSAGE = 1,
    STATUS_QUESTION = 2,
    STATUS_ERROR = 3
};

KA_EXTERN_C_END

#endif
