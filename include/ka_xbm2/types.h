/*
 * Types shared by every part of libka_xbm2's C interface: handles, the
 * entry-table records that every library of the framework's kind hands out,
 * the host callbacks, the stream hook's operations, and the filter's status
 * codes and status kinds.
 *
 * Everything here is plain C so that a host written in C or C++ sees one
 * binary layout (Linux x86-64, LP64).
 *
 * Naming of the constants, in this header and the others: FLT_ for the
 * filter's status codes, setup escapes and entry data; STATUS_ for the status
 * callback's protocol; TAV_ for streams; CFB_ for compound files; INFO_ for
 * the information query; XBM_ for the XBM header; GDSF_ for the output
 * library's table; GLOBAL_ for memory blocks. They are enumerators or
 * macros: none is an exported symbol.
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

/* Handle of a movable memory block: the address of its 32-byte header
 * (compat.h). Null stands for no block. */
typedef void *HGLOBAL;
/* Stream or storage handle: a movable block whose data is one TavIO record
 * (io.h). Null is never a valid handle. */
typedef HGLOBAL HTAV;

/* One row of an entry table: a named entry point or data item. Rows belong
 * to the library that hands out the table; a host reads them and never
 * frees or changes them. */
typedef struct FilterEntry {
    const char *lpszName; /* compared exactly (case-sensitive) by lookups */
    int32_t nId;
    void *lpEntry; /* address of the function or data item */
} FilterEntry;

/* A loaded library of the framework's kind and its entry table. A record
 * made by UnxLoadSharedLib owns the loader's handle and is released with
 * UnxFreeSharedLib; the table it points to is the loaded library's own. */
typedef struct SharedLib {
    void *hLib;       /* the dynamic loader's handle */
    int16_t nEntries; /* rows in lpEntries; 0 or less means none */
    FilterEntry *lpEntries;
} SharedLib;

/* The library entry every framework library exports by name: fills nEntries
 * and lpEntries of the given record (a null record is ignored). */
typedef void (*FltLoadPointersProc)(SharedLib *lib);

/*
 * The host's status callback, called synchronously on the importing thread.
 *
 *   kind (STATUS_)      code                      a         b     c      args
 *   PROGRESS            STATUS_CODE_RANGE         low       high  0      null
 *   PROGRESS            STATUS_CODE_PERCENT       percent   0     0      null
 *   QUESTION            FLT_ERR_STOPPED (confirm  0         0     0      ten zero words
 *                       a stop request)
 *   MESSAGE, QUESTION,  the report's code         0         0     class  ten words
 *   ERROR
 *
 * data is the HostBlock's lpStatusData; args points to STATUS_ARG_WORDS
 * words, or is null. The answer to the range call is ignored; a non-zero
 * answer to a progress report asks the filter to stop, which it then asks
 * the host to confirm; a non-zero answer to anything else means yes (and
 * makes the sender's result FLT_ERR_STOPPED). The class is 1 for codes 9,
 * 56, 60 and 4867, 2 for 57, 59, 527, 775 and 784, 0 for every other code.
 */
typedef int32_t (*StatusProc)(void *data, int32_t kind, uint32_t code, uint32_t a, uint32_t b, uint32_t c,
                              intptr_t *args);

/*
 * Stream hook: result = hook(cookie, op, arg, count), op one of TAV_HOOK_.
 *
 *   op       called by                  cookie           arg                 count        result
 *   OPEN     tavOpen with a descriptor  its lpSource     the name (or null)  open flags   cookie for the later
 *                                                                                         calls; null declines
 *   READ     tavRead                    the cookie       destination         bytes        bytes read (32-bit)
 *   WRITE    tavWrite                   the cookie       source              bytes        bytes written
 *   SEEK     tavSeek                    the cookie       &(int32_t offset)   TAV_SEEK_    new position
 *   CLOSE    tavClose                   the cookie       null                0            not used
 *   EXISTS   tavOpen, flags TAV_EXISTS  null             the name            0            passed back
 *   DELETE   tavOpen, flags TAV_DELETE  null             the name            0            passed back
 *
 * Results of READ, WRITE and SEEK are passed back to the stream's caller
 * unchanged (as signed 32-bit values). The hook is called on the thread of
 * the stream that uses it.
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

/*
 * Filter status codes: unsigned 32-bit results of the import and of the
 * output session's operations, 0 for success. The output library's own
 * error numbers reach the host as these codes (maperror, filter.h); the
 * numbers named below are those that map to each code.
 */
enum {
    FLT_OK = 0,                      /* success; also output-library numbers 0 and 76 */
    FLT_ERR_INPUT_OPEN = 7,          /* the input could not be opened */
    FLT_ERR_DEVICE_NOT_READY = 9,    /* the output device is not ready: number 302, qualifier 269 */
    FLT_ERR_NO_SESSION = 12,         /* no output session or device: numbers 21 to 26 */
    FLT_ERR_OUTPUT_CALL = 13,        /* the output library refused a call: numbers 161 to 166 */
    FLT_ERR_DEVICE_FAILED = 14,      /* the output device failed: number 302, other qualifiers */
    FLT_ERR_DEVICE_OPEN = 15,        /* the output device could not be opened: number 303 */
    FLT_ERR_DEVICE_UNSUPPORTED = 19, /* the device cannot do what was asked: numbers 304, 305 */
    FLT_ERR_END_OF_INPUT = 21,       /* the input ended early */
    FLT_ERR_OUTPUT_RESOURCES = 23,   /* the output library ran out of resources: number 301 */
    FLT_ERR_OUTPUT_TOO_LARGE = 25,   /* the picture is too large for the output: number 168 */
    FLT_ERR_OUTPUT = 26,             /* general output error: every number without a code of its own */
    FLT_ERR_NO_MEMORY = 27,          /* a memory request failed; also number 300 */
    FLT_ERR_STOPPED = 61,            /* the host asked to stop and confirmed; also number 901 */
    FLT_ERR_OUTPUT_BUSY = 65         /* the output library is busy: number 20 */
};

/* Status kinds: the kind argument of StatusProc. */
enum { STATUS_PROGRESS = 0, STATUS_MESSAGE = 1, STATUS_QUESTION = 2, STATUS_ERROR = 3 };

/* Codes of the two progress calls (kind STATUS_PROGRESS): the announcement
 * of the progress range, and a progress report of a percentage. */
#define STATUS_CODE_RANGE 0xFFFFFFFFu
#define STATUS_CODE_PERCENT 0u

/* Words in the args array of a message, question, error report or stop
 * confirmation. */
#define STATUS_ARG_WORDS 10

KA_EXTERN_C_END

#endif
