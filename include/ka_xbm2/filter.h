/*
 * The filter framework: the entry table and setup record a host drives, the
 * host's call records, the session with the graphics output library, status
 * and error reporting, and the loader for libraries of the framework's kind.
 *
 * A host loads the library, calls fltLoadPointers for the entry table,
 * makes a setup record ("CreateSetup"), may adjust it ("EscapeSetup"), and
 * runs imports ("ImportFile") with an InterpretStructure of its own. The
 * host owns its InterpretStructure, HostBlock, input block and callback;
 * the filter owns the setup record until "DestroySetup", and the output
 * session only inside one import.
 */
#ifndef KA_XBM2_FILTER_H
#define KA_XBM2_FILTER_H

#include "types.h"

KA_EXTERN_C_BEGIN

/* The host's block: status callback and an optional input block. The filter
 * only reads it (and the input block), so one block may serve imports in
 * several threads at once; its callback is then called from each of them,
 * on the importing thread. The whole block is also handed to the output
 * library's device-open call. */
typedef struct HostBlock {
    intptr_t reserved0;
    void *lpStatusData;    /* first argument of every status call */
    StatusProc lpfnStatus; /* or null: no reports, and the import cannot be stopped */
    intptr_t reserved1[3];
    HGLOBAL hInputData; /* whole input as a movable block (its data ending with
                           TAV_END_MARKER), or null; read when the input name
                           is empty */
} HostBlock;

/* The host's record of one ImportFile call; the filter keeps its address in
 * the setup record while the import runs. */
typedef struct InterpretStructure {
    intptr_t reserved;
    HGLOBAL hSetup;                                            /* from "CreateSetup"; required */
    int64_t lDeviceParam;                                      /* passed to the output library's device open */
    const char *lpszHostText1, *lpszHostText2, *lpszHostText3; /* or null */
    HostBlock *lpHost;                                         /* required */
    void *lpHostStream;                                        /* cookie for the host I/O routine (escape 81) */
    uint32_t dwFileSize;                                       /* input length known to the host */
} InterpretStructure;

/* Output-library records. Each coordinate slot holds a 16-bit value in its
 * low bits, the rest zero. Colours are 0 to 255. */
typedef struct GdsfRect {
    uint64_t x1, y1, x2, y2;
} GdsfRect;
typedef struct GdsfCellPoints {
    uint64_t px, py, qx, qy, rx, ry;
} GdsfCellPoints;
typedef struct GdsfCellDims {
    int32_t nColumns, nRows;
} GdsfCellDims;
typedef struct GdsfColor {
    int32_t red, green, blue;
} GdsfColor;
typedef struct GdsfErrorRecord {
    int16_t nNumber, nQualifier;
} GdsfErrorRecord;

/* A slot of the output library's table; cast to the slot's prototype. */
#ifdef __cplusplus
typedef intptr_t (*GdsfProc)(...);
#else
typedef intptr_t (*GdsfProc)();
#endif

/* Slots of the output library's table that the filter calls. */
enum {
    GDSF_BEGIN_PICTURE = 5,
    GDSF_BEGIN_PICTURE_BODY = 6,
    GDSF_END_PICTURE = 7,
    GDSF_SET_VDC_TYPE = 29,
    GDSF_SCALING_MODE = 51,
    GDSF_VDC_EXTENT = 58,
    GDSF_BACKGROUND_COLOR = 59,
    GDSF_CELL_ARRAY_BAND = 107,
    GDSF_BEGIN_CELL_ARRAY = 143,
    GDSF_END_CELL_ARRAY = 144,
    GDSF_COLOR_TABLE = 181,
    GDSF_INQUIRE_ERROR = 300,
    GDSF_CLEAR_ERROR = 301,
    GDSF_OPEN_DEVICE = 303,
    GDSF_BEGIN_OUTPUT = 305,
    GDSF_END_OUTPUT = 306,
    GDSF_CLOSE_DEVICE = 307,
    GDSF_CLOSE_SESSION = 308,
    GDSF_DEVICE_VIEWPORT = 310,
    GDSF_SET_HOST_TEXTS = 316,
    GDSF_TABLE_MIN_SLOTS = 317
};

/* An open session with the output library: a heap record made by OpenGDSF
 * and freed by CloseGDSF. */
typedef struct GdsfSession {
    SharedLib *lpLib;
    void *lpSession;   /* what C_OpenCGI returned */
    GdsfProc *lpTable; /* what C_GetGDSFAddr returned */
} GdsfSession;

#define FILTER_SETUP_MAGIC 0xFFEEDDCCu
#define FILTER_OPTIONS_SIZE 48

/* The filter's options area, 48 bytes. */
typedef struct FilterOptions {
    TavHookProc lpfnHostIO; /* escape 81; null by default */
    int64_t lEscapeValue;   /* escape 82; stored only */
    uint8_t reserved[32];
} FilterOptions;

/* The setup record behind a setup handle (a movable block of
 * sizeof(FilterSetup) bytes, from xCreateSetup). It serves one call at a
 * time: imports running in several threads at once need a record each.
 * Texts are NUL-terminated and cut to fit their buffers. The per-call fields
 * (lpGdsf, nPercent, lpHost, lDeviceParam, lpInterpret, dwFileSize, the
 * progress range, the names and the non-null host texts) are overwritten by
 * each import; settings and options persist. */
typedef struct FilterSetup {
    uint32_t dwMagic;       /* FILTER_SETUP_MAGIC */
    char szInputFile[8192]; /* ImportFile's input name; "" for block or host input */
    char szSetupName[13];   /* "kaxbm.0" after the defaults */
    uint32_t dwSetupOption;
    char szDeviceArg1[144]; /* ImportFile's deviceArg1 */
    char szDeviceArg2[160]; /* ImportFile's deviceArg2 */
    char szHostText1[144], szHostText2[144], szHostText3[144];
    uint32_t nLastError;                  /* set_err; 0 after a confirmed stop */
    int32_t nPercent;                     /* progress of the running import */
    uint32_t dwFileSize;                  /* progress denominator: the input's length */
    uint32_t nProgressLow, nProgressHigh; /* 0 and 100 during an import */
    GdsfSession *lpGdsf;                  /* null outside an import */
    int64_t lImportReserved;
    char szSetupText1[144], szSetupText2[144], szSetupText3[144];
    HostBlock *lpHost;
    int64_t lInterpretReserved;
    int64_t lDeviceParam;
    InterpretStructure *lpInterpret;
    FilterOptions options;
} FilterSetup;

/* Row of gStringTable. */
typedef struct StringTableRow {
    int16_t nId;
    const char *lpszText;
} StringTableRow;

/* Setup escapes of xEscapeSetup. Both 81 and 82 take exactly one 64-bit
 * word: their size argument must be FLT_ESCAPE_WORD_SIZE. The filter's own
 * handler (EscapeSetup) is asked with 43 to fill, and 42 to take back, a
 * copy of the options when the record is not one of the filter's. */
enum {
    FLT_ESCAPE_PUT_OPTIONS = 42,
    FLT_ESCAPE_GET_OPTIONS = 43,
    FLT_ESCAPE_HOST_IO = 81, /* `in` itself is the host I/O routine (TavHookProc) */
    FLT_ESCAPE_VALUE = 82    /* `in` points to a 64-bit value to keep */
};
#define FLT_ESCAPE_WORD_SIZE 8

/* xDestroySetup's answer for a null handle. */
#define FLT_SETUP_INVALID (-7)

/* The version word of TAVGetFilterVersion. */
#define FLT_VERSION 0x08000004u

/* The eight rows of the entry table fltLoadPointers hands out, in order,
 * with their ids; the row's name text follows the id's name. */
enum {
    FLT_ENTRY_IMPORT_FILE = 1001,    /* "ImportFile": ImportFile */
    FLT_ENTRY_CREATE_SETUP = 1002,   /* "CreateSetup": xCreateSetup */
    FLT_ENTRY_DESTROY_SETUP = 1003,  /* "DestroySetup": xDestroySetup */
    FLT_ENTRY_EDIT_SETUP = 1004,     /* "EditSetup": xEditSetup */
    FLT_ENTRY_ESCAPE_SETUP = 1005,   /* "EscapeSetup": xEscapeSetup (not EscapeSetup) */
    FLT_ENTRY_FILTER_VERSION = 1006, /* "TAVGetFilterVersion" */
    FLT_ENTRY_GET_FILE_INFO = 1007,  /* "GetFileInfo" (xbm.h) */
    FLT_ENTRY_DLL_NAME = 1008        /* "szDLLName": the import_szDLLName buffer */
};
#define FLT_ENTRY_COUNT 8

/* Size of a framework library's "szDLLName" buffer, terminator included. */
#define FLT_DLL_NAME_SIZE 260

/* String ids of gStringTable and LoadString. */
enum {
    FLT_STR_DEFAULTS = 0,           /* "~Defaults" */
    FLT_STR_MODE = 1,               /* "~Mode" */
    FLT_STR_HEADER = 2,             /* "~Header" */
    FLT_STR_DEFAULT_MODE = 3,       /* "~Default Mode" */
    FLT_STR_DRIVER = 4,             /* "Driver" */
    FLT_STR_COLOR_TABLE_SOURCE = 5, /* "ColorTableSource" */
    FLT_STR_DEFAULT_FILE_SPEC = 6,  /* "DefaultFileSpec" */
    FLT_STR_FONT = 7,               /* "Font" */
    FLT_STR_COLOR = 8,              /* "Color" */
    FLT_STR_FILE = 9,               /* "FILE" */
    FLT_STR_PROFILE = 10,           /* "PROFILE" */
    FLT_STR_NOT_DEFINED = -1        /* "Not Defined", also given for unknown ids */
};

/* ---- Entry points and setup ----
 * Setup records may be created, changed and destroyed in any thread;
 * ImportFile in several threads at once is safe when each call names its
 * own setup record. */

/*! fltLoadPointers() :
 *  Hands out the filter's entry table: sets lib->nEntries to FLT_ENTRY_COUNT
 *  and lib->lpEntries to the table's first row; hLib is left alone. The
 *  table is static and belongs to the library. A null lib does nothing. */
KA_API void fltLoadPointers(SharedLib *lib);

/*! ImportFile() :
 *  Imports the XBM picture named `inputFile` (or, with "", the input block
 *  of interpret->lpHost, or the host I/O routine of escape 81) through the
 *  output library: takes `interpret` over into its setup record (per-call
 *  fields, see FilterSetup), stores the texts (each cut to its buffer; null
 *  leaves the buffer as it was) and runs kaxbm. `reserved` is not used.
 *  `interpret` and its lpHost must stay valid during the call.
 * @return : kaxbm's status (see kaxbm, xbm.h); FLT_ERR_INPUT_OPEN, nothing
 *           started and nothing reported, when interpret, its lpHost or its
 *           hSetup is null. */
KA_API uint32_t ImportFile(intptr_t reserved, const char *deviceArg2, const char *deviceArg1, const char *inputFile,
                           InterpretStructure *interpret);

/*! xCreateSetup() :
 *  Makes a setup record with the default settings (xUseDefaultSettings),
 *  FILTER_SETUP_MAGIC and no host I/O routine.
 * @return : its handle, owned by the caller (xDestroySetup); null when
 *           memory runs out. */
KA_API HGLOBAL xCreateSetup(void);

/*! xDestroySetup() :
 *  Frees the setup record.
 * @return : 0; FLT_SETUP_INVALID (-7) for a null handle. */
KA_API int32_t xDestroySetup(HGLOBAL setup);

/*! xEditSetup() :
 *  The filter has no settings dialog.
 * @return : 0. */
KA_API int32_t xEditSetup(void);

/*! xEscapeSetup() :
 *  Changes an option of the setup record:
 *  - FLT_ESCAPE_HOST_IO with size FLT_ESCAPE_WORD_SIZE: the pointer `in`
 *    itself becomes the host I/O routine through which imports read their
 *    input (null removes it);
 *  - FLT_ESCAPE_VALUE with size FLT_ESCAPE_WORD_SIZE: the 64-bit value `in`
 *    points to is stored (never used by this filter; a null `in` changes
 *    nothing);
 *  - any other code goes to EscapeSetup, which does nothing.
 *  Another size changes nothing. A block that is not a whole record with
 *  FILTER_SETUP_MAGIC is foreign: the escape works on a throw-away copy of
 *  its options (EscapeSetup 43 and 42) and the block stays as it was.
 *  `out` and `extra` are only passed on.
 * @return : 0 for every code, and for a null handle. */
KA_API int32_t xEscapeSetup(HGLOBAL setup, uint32_t code, uint32_t size, void *in, void *out, int32_t extra);

/*! TAVGetFilterVersion() :
 * @return : FLT_VERSION (0x08000004). */
KA_API uint32_t TAVGetFilterVersion(void);

/*! dummy_function() :
 *  Calls fltLoadPointers(null), which does nothing. */
KA_API void dummy_function(void);

/*! SetInterpretStructure() :
 *  Takes the host's call record over into the setup record: lpGdsf null,
 *  nPercent 0, lpHost, lDeviceParam, dwFileSize and lpInterpret from
 *  `interpret`, and each host text that is not null (cut to its buffer).
 *  Null arguments do nothing. */
KA_API void SetInterpretStructure(FilterSetup *setup, InterpretStructure *interpret);

/*! xUseDefaultSettings() :
 *  Writes the defaults: szSetupName "kaxbm.0", szSetupText1 "",
 *  szSetupText3 "FILE", dwSetupOption 0. The options stay as they are.
 * @return : tavSetOptions' result (1); 0 for a null setup. */
KA_API int32_t xUseDefaultSettings(FilterSetup *setup);

/*! tavSetOptions() :
 *  The filter's own option defaults: there are none.
 * @return : 1. */
KA_API int32_t tavSetOptions(FilterSetup *setup);

/*! GetOptionsSize() :
 * @return : FILTER_OPTIONS_SIZE (48), the size of the options area. */
KA_API int32_t GetOptionsSize(void);

/*! EscapeSetup() :
 *  The filter's own escape handler behind xEscapeSetup: this filter has no
 *  escapes of its own, and nothing is changed.
 * @return : 0. */
KA_API int32_t EscapeSetup(HGLOBAL setup, uint32_t code, uint32_t size, void *in, void *out, int32_t extra);

/*! LoadString() :
 *  Copies the text of string `id` (FLT_STR_) into `buffer`, which holds
 *  `size` bytes: the text and its terminator when they fit, else exactly
 *  `size` bytes without a terminator. An unknown id copies "Not Defined" by
 *  the same rule. Nothing is copied for a null buffer or size <= 0.
 *  `instance` is not used.
 * @return : the text's length; 0 for an unknown id. */
KA_API int32_t LoadString(intptr_t instance, int16_t id, char *buffer, int32_t size);

/* ---- Output session ----
 * A session belongs to the import (the setup record) that opened it and is
 * used by that thread only; sessions of imports in other threads may be open
 * at the same time. Each operation below that takes the setup record reaches
 * the library through its lpGdsf and reports every failure to the host
 * (tavgen_error, kind STATUS_ERROR) before returning its code, except a
 * stop (FLT_ERR_STOPPED) and a missing setup record or session, which is
 * never reported (most operations then give FLT_ERR_NO_SESSION). */

/*! OpenGDSF() :
 *  Opens a session on `lib`, or, when lib is null, on libvelt2.so found with
 *  FindFilter and loaded with UnxLoadSharedLib ("error: unable to find
 *  filter: libvelt2.so" goes to standard error when it is not found).
 * @return : the new session record, owned by the caller (CloseGDSF, which
 *           also releases lib); null when the library cannot be found or
 *           loaded, lacks "C_OpenCGI" or "C_GetGDSFAddr", declines the
 *           session or memory runs out. A library loaded here is released
 *           again on failure; the caller's lib never is. */
KA_API GdsfSession *OpenGDSF(SharedLib *lib);

/*! CloseGDSF() :
 *  Closes the library's session, releases its SharedLib (UnxFreeSharedLib)
 *  and frees the record.
 * @return : the session close's result; 0 for null. */
KA_API int32_t CloseGDSF(GdsfSession *session);

/*! OpenDevice() :
 *  Announces the progress range to the host (STATUS_CODE_RANGE with
 *  nProgressLow and nProgressHigh; the answer is ignored), opens the output
 *  device with szDeviceArg1, szDeviceArg2, lDeviceParam and lpHost, and
 *  begins output with szDeviceArg1. A device whose output cannot begin is
 *  closed again.
 * @return : 0 when the device is open and its output begun; 0 at once, with
 *           no output begun, when the device open answers a number that maps
 *           to 0 (76); else the mapped status (maperror), reported;
 *           FLT_ERR_NO_SESSION, unreported, without a setup or session. */
KA_API uint32_t OpenDevice(FilterSetup *setup);

/*! CloseDevice() :
 *  Ends the output, looks at the library's error state, and closes the
 *  device.
 * @return : when the close succeeds, the error pending after the end of
 *           output (0 when none; reported unless FLT_ERR_STOPPED); when it
 *           fails, its mapped number (reported unless 0 or FLT_ERR_STOPPED);
 *           FLT_ERR_NO_SESSION, without any call, when there is no session. */
KA_API uint32_t CloseDevice(FilterSetup *setup);

/*! BeginPic(), BeginPicBody() :
 *  Begin the picture `name` (BeginPic) or its body, then look at the
 *  library's error state.
 * @return : 0, or the pending error's status, reported; FLT_ERR_NO_SESSION
 *           without a session. */
KA_API uint32_t BeginPic(FilterSetup *setup, const char *name);
KA_API uint32_t BeginPicBody(FilterSetup *setup);

/*! EndPic() :
 *  Ends the picture without looking at the error state.
 * @return : 0. */
KA_API uint32_t EndPic(FilterSetup *setup);

/*! SetColorTable() :
 *  Sends `count` colours of three bytes each (red, green, blue) from index
 *  `first` as GdsfColor entries (a null `colors` sends zeros).
 * @return : 0; FLT_ERR_NO_MEMORY, reported, when the entries cannot be
 *           made; FLT_ERR_NO_SESSION without a session. */
KA_API uint32_t SetColorTable(FilterSetup *setup, int16_t first, int32_t count, const uint8_t *colors);

/*! SetBackgroundColor() :
 *  Sends the colour of three bytes (red, green, blue); nothing without a
 *  session or colour.
 * @return : 0. */
KA_API uint32_t SetBackgroundColor(FilterSetup *setup, const uint8_t *color);

/*! SetViewport() :
 *  Sets the device viewport to `rect` (mode 0 keeps only the low 16 bits of
 *  each coordinate slot; other modes pass the slots as they are). A
 *  scaleMode other than 1 is first announced with the factor 1.0.
 * @return : the library's viewport result; FLT_ERR_NO_SESSION without a
 *           session or rect. */
KA_API int32_t SetViewport(FilterSetup *setup, int32_t mode, const GdsfRect *rect, int16_t scaleMode);

/* ---- Status, cancellation and errors ----
 * The filter talks to the host through the HostBlock's StatusProc only
 * (types.h); without one it runs silently: nothing is reported, questions
 * count as answered no, and the import cannot be stopped. */

/*! CallGetSet_Status() :
 *  Calls proc(data, kind, code, a, b, c, args). A progress report
 *  (STATUS_PROGRESS, STATUS_CODE_PERCENT) answered non-zero is a stop
 *  request: the host is then asked to confirm it (STATUS_QUESTION,
 *  FLT_ERR_STOPPED, ten zero words) and that answer is the result.
 * @return : the host's (final) answer; 0 when proc is null. */
KA_API int32_t CallGetSet_Status(StatusProc proc, void *data, int32_t kind, uint32_t code, uint32_t a, uint32_t b,
                                 uint32_t c, intptr_t *args);

/*! esc_chk() :
 *  Sends a progress report of nPercent.
 * @return : FLT_ERR_STOPPED when the host asked to stop and confirmed it
 *           (nLastError is then 0), else 0 (also without a callback). */
KA_API uint32_t esc_chk(FilterSetup *setup);

/*! chk_esc() :
 *  The poll after every row: esc_chk, then an error pending in the output
 *  library, which is cleared.
 * @return : 0, FLT_ERR_STOPPED, or the pending error's status (unreported). */
KA_API uint32_t chk_esc(FilterSetup *setup);

/*! cgierror() :
 *  Asks the output library for a pending error; `record` (or, when null, a
 *  record of the call's own) receives its number and qualifier.
 * @return : 0 when none is pending (or there is no session), else
 *           maperror(number, qualifier). */
KA_API uint32_t cgierror(FilterSetup *setup, GdsfErrorRecord *record);

/*! maperror() :
 *  Translates an output-library error number, compared as unsigned 32-bit
 *  (so negative numbers fall into the last row):
 *
 *    0, 76        FLT_OK
 *    20           FLT_ERR_OUTPUT_BUSY
 *    21 to 26     FLT_ERR_NO_SESSION
 *    161 to 166   FLT_ERR_OUTPUT_CALL
 *    168          FLT_ERR_OUTPUT_TOO_LARGE
 *    300          FLT_ERR_NO_MEMORY
 *    301          FLT_ERR_OUTPUT_RESOURCES
 *    302          FLT_ERR_DEVICE_NOT_READY with qualifier 269, else
 *                 FLT_ERR_DEVICE_FAILED (the qualifier matters only here)
 *    303          FLT_ERR_DEVICE_OPEN
 *    304, 305     FLT_ERR_DEVICE_UNSUPPORTED
 *    901          FLT_ERR_STOPPED
 *    any other    FLT_ERR_OUTPUT
 *
 * @return : the filter status code. */
KA_API uint32_t maperror(int32_t number, int32_t qualifier);

/*! set_err() :
 *  Records `code` in nLastError (nothing for a null setup). */
KA_API void set_err(FilterSetup *setup, uint32_t code);

/*! err_hand() :
 *  Sends a report of `kind` (STATUS_MESSAGE, STATUS_QUESTION or
 *  STATUS_ERROR) with the code's class (types.h) and `args`
 *  (STATUS_ARG_WORDS words, or null).
 * @return : FLT_ERR_STOPPED when the host answered non-zero, else 0 (also
 *           without a callback). */
KA_API uint32_t err_hand(FilterSetup *setup, uint32_t code, int32_t kind, intptr_t *args);

/*! message(), ask_yesno(), tavgen_error() :
 *  Send a message, a yes/no question or an error report (err_hand with
 *  STATUS_MESSAGE, STATUS_QUESTION, STATUS_ERROR). Exactly STATUS_ARG_WORDS
 *  word-sized arguments are read after `code`: C cannot tell how many were
 *  passed, so a caller passes all ten.
 * @return : as err_hand. */
KA_API uint32_t message(FilterSetup *setup, uint32_t code, ...);
KA_API uint32_t ask_yesno(FilterSetup *setup, uint32_t code, ...);
KA_API uint32_t tavgen_error(FilterSetup *setup, uint32_t code, ...);

/*! FileLengthTavio() :
 *  Measures the stream by seeking to its end and back.
 * @return : the stream's length in bytes; -1 when it cannot tell its
 *           position. */
KA_API int32_t FileLengthTavio(HTAV h);

/*! Get_File_Size_Tavio() :
 *  Stores FileLengthTavio's answer in dwFileSize (0xFFFFFFFF for -1), when
 *  setup is not null.
 * @return : that value. */
KA_API uint32_t Get_File_Size_Tavio(HTAV h, FilterSetup *setup);

/*! Get_Percent_Tavio() :
 *  Stores the progress in nPercent: position x 100 / dwFileSize, truncated
 *  and held at INT32_MAX (above 100 when the position is past the length);
 *  100 when dwFileSize is 0; 0 when the length (0xFFFFFFFF) or the position
 *  is unknown.
 * @return : the stream's position (-1 when unknown). */
KA_API int32_t Get_Percent_Tavio(HTAV h, FilterSetup *setup);

/* ---- Library loading and search ----
 * These may run in several threads at once. Each SharedLib record holds a
 * reference of its own to the library, so records of one library may be
 * loaded and released in different threads; a record itself is used, and
 * released, by one thread. Every load writes the loaded library's
 * "szDLLName" buffer, which all its records share: it holds the path of the
 * latest load, made in whichever thread. A host that loads one library from
 * several threads must not read that buffer while another thread may be
 * loading it, nor expect it to name its own load. The search reads
 * LD_LIBRARY_PATH and PATH; the environment must not be changed while a
 * search runs in another thread. */

/*! UnxLoadSharedLib() :
 *  Loads the library at `path` (as dlopen takes it, lazy binding), binds its
 *  entry table when it exports "fltLoadPointers" (else the table is empty),
 *  and copies `path`, cut to FLT_DLL_NAME_SIZE - 1 characters, into its
 *  "szDLLName" buffer when it has that row.
 * @return : a new record owning the library handle, released with
 *           UnxFreeSharedLib; null when path is null, dlopen fails or memory
 *           runs out. */
KA_API SharedLib *UnxLoadSharedLib(const char *path);

/*! UnxGetProcAddr() :
 * @return : the lpEntry of the first row of lib's table whose name equals
 *           `name` exactly (case-sensitive); null for a null lib or name, an
 *           empty table, or no match. */
KA_API void *UnxGetProcAddr(SharedLib *lib, const char *name);

/*! UnxFreeSharedLib() :
 *  Frees the record; the library is closed too unless its "UnLoadGDSF"
 *  entry answers above 0 (as a signed 16-bit value), which keeps it loaded.
 *  A null lib does nothing. */
KA_API void UnxFreeSharedLib(SharedLib *lib);

/*! FindFilter() :
 *  Searches for the library file `name` (a bare file name in a buffer of
 *  `size` bytes, terminator included): first in the directory of this
 *  library, then in each directory of LD_LIBRARY_PATH and of PATH ("/usr/lib"
 *  and "/bin" when unset), empty elements skipped. A candidate counts when
 *  it can be opened for reading and its path fits the buffer. The current
 *  directory is never searched. A relative path found in this library's
 *  directory gets "./" in front when that still fits.
 * @return : 1 with the path found in `name`; 0 with `name` unchanged (also
 *           for a null name or size <= 0). */
KA_API int32_t FindFilter(char *name, int16_t size);

/*! TokenizePath() :
 * @return : a new text "LD_LIBRARY_PATH:PATH" of the two variables'
 *           values ("/usr/lib" and "/bin" standing in for unset ones), owned
 *           by the caller (FreePathMem); null when memory runs out. */
KA_API char *TokenizePath(void);

/*! NextPathToken() :
 * @return : the address just after `token`'s terminator (walks a search
 *           list whose ':' were replaced by NULs); null for null. */
KA_API char *NextPathToken(char *token);

/*! FreePathMem() :
 *  Releases a text from TokenizePath; null is accepted. */
KA_API void FreePathMem(char *paths);

/*
 * Exported data describing the filter, static for the life of the process.
 * None is written after load except import_szDLLName, the "szDLLName" row,
 * which every loader that loads this library fills with the path it used
 * (see above); a host must not write any of them.
 *
 *   szTA_Filter       "kaxbm", the filter's name
 *   kaxbm_str         "8.4.0"
 *   TA_FilterVersion  1
 *   nTitle            5111
 *   FileType          1
 *   version           an empty text (a build marker follows it in read-only data)
 *   REVERSE           REVERSE[v] is the 4-bit value v with its bits reversed
 *   gStringTable      the string table of LoadString (FLT_STR_ ids)
 *   import_szDLLName  FLT_DLL_NAME_SIZE bytes; "" until a loader fills it
 *   hInst, hDLLModule, hAppAnchorBlock, lpCommon   null (hInst is LoadString's
 *                     instance, which it ignores)
 *   SmpConstData      0
 */
KA_API extern char szTA_Filter[7];
KA_API extern char kaxbm_str[32];
KA_API extern uint16_t TA_FilterVersion;
KA_API extern int32_t nTitle;
KA_API extern int32_t FileType;
KA_API extern const char *version;
KA_API extern uint8_t REVERSE[16];
KA_API extern StringTableRow gStringTable[12];
KA_API extern char import_szDLLName[FLT_DLL_NAME_SIZE];
KA_API extern void *hInst;
KA_API extern void *hDLLModule;
KA_API extern void *hAppAnchorBlock;
KA_API extern void *lpCommon;
KA_API extern uint8_t SmpConstData;

KA_EXTERN_C_END

#endif
