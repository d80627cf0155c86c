/*
 * The filter framework: the entry table and setup record a host drives, the
 * host's call records, the session with the graphics output library, status
 * and error reporting, and the loader for libraries of the framework's kind.
 */
#ifndef KA_XBM2_FILTER_H
#define KA_XBM2_FILTER_H

#include "types.h"

KA_EXTERN_C_BEGIN

/* The host's block: status callback and an optional input block. The filter
 * only reads it (and the input block), so one block may serve imports in
 * several threads at once; its callback is then called from each of them,
 * on the importing thread. */
typedef struct HostBlock {
    intptr_t reserved0;
    void *lpStatusData;     /* first argument of every status call */
    StatusProc lpfnStatus;  /* or null */
    intptr_t reserved1[3];
    HGLOBAL hInputData;     /* whole input as a movable block, or null */
} HostBlock;

/* The host's record of one ImportFile call. */
typedef struct InterpretStructure {
    intptr_t reserved;
    HGLOBAL hSetup;                 /* from "CreateSetup" */
    int64_t lDeviceParam;
    const char *lpszHostText1, *lpszHostText2, *lpszHostText3;
    HostBlock *lpHost;              /* required */
    void *lpHostStream;             /* cookie for the host I/O routine */
    uint32_t dwFileSize;            /* input length known to the host */
} InterpretStructure;

/* Output-library records. Each coordinate slot holds a 16-bit value in its
 * low bits, the rest zero. */
typedef struct GdsfRect { uint64_t x1, y1, x2, y2; } GdsfRect;
typedef struct GdsfCellPoints { uint64_t px, py, qx, qy, rx, ry; } GdsfCellPoints;
typedef struct GdsfCellDims { int32_t nColumns, nRows; } GdsfCellDims;
typedef struct GdsfColor { int32_t red, green, blue; } GdsfColor;
typedef struct GdsfErrorRecord { int16_t nNumber, nQualifier; } GdsfErrorRecord;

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

/* An open session with the output library. */
typedef struct GdsfSession {
    SharedLib *lpLib;
    void *lpSession;      /* what C_OpenCGI returned */
    GdsfProc *lpTable;    /* what C_GetGDSFAddr returned */
} GdsfSession;

#define FILTER_SETUP_MAGIC 0xFFEEDDCCu
#define FILTER_OPTIONS_SIZE 48

/* The filter's options area, 48 bytes. */
typedef struct FilterOptions {
    TavHookProc lpfnHostIO;   /* escape 81; null by default */
    int64_t lEscapeValue;     /* escape 82; stored only */
    uint8_t reserved[32];
} FilterOptions;

/* The setup record behind a setup handle. It serves one call at a time:
 * imports running in several threads at once need a record each. */
typedef struct FilterSetup {
    uint32_t dwMagic;               /* FILTER_SETUP_MAGIC */
    char szInputFile[8192];
    char szSetupName[13];
    uint32_t dwSetupOption;
    char szDeviceArg1[144];
    char szDeviceArg2[160];
    char szHostText1[144], szHostText2[144], szHostText3[144];
    uint32_t nLastError;
    int32_t nPercent;
    uint32_t dwFileSize;
    uint32_t nProgressLow, nProgressHigh;
    GdsfSession *lpGdsf;            /* null outside an import */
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

/* Entry points and setup. Setup records may be created, changed and
 * destroyed in any thread; ImportFile in several threads at once is safe
 * when each call names its own setup record. */
KA_API void fltLoadPointers(SharedLib *lib);
KA_API uint32_t ImportFile(intptr_t reserved, const char *deviceArg2, const char *deviceArg1,
                           const char *inputFile, InterpretStructure *interpret);
KA_API HGLOBAL xCreateSetup(void);
KA_API int32_t xDestroySetup(HGLOBAL setup);
KA_API int32_t xEditSetup(void);
KA_API int32_t xEscapeSetup(HGLOBAL setup, uint32_t code, uint32_t size, void *in, void *out,
                            int32_t extra);
KA_API uint32_t TAVGetFilterVersion(void);
KA_API void dummy_function(void);
KA_API void SetInterpretStructure(FilterSetup *setup, InterpretStructure *interpret);
KA_API int32_t xUseDefaultSettings(FilterSetup *setup);
KA_API int32_t tavSetOptions(FilterSetup *setup);
KA_API int32_t GetOptionsSize(void);
KA_API int32_t EscapeSetup(HGLOBAL setup, uint32_t code, uint32_t size, void *in, void *out,
                           int32_t extra);
KA_API int32_t LoadString(intptr_t instance, int16_t id, char *buffer, int32_t size);

/* Output session. A session belongs to the import (the setup record) that
 * opened it and is used by that thread only; sessions of imports in other
 * threads may be open at the same time. */
KA_API GdsfSession *OpenGDSF(SharedLib *lib);
KA_API int32_t CloseGDSF(GdsfSession *session);
KA_API uint32_t OpenDevice(FilterSetup *setup);
KA_API uint32_t CloseDevice(FilterSetup *setup);
KA_API uint32_t BeginPic(FilterSetup *setup, const char *name);
KA_API uint32_t BeginPicBody(FilterSetup *setup);
KA_API uint32_t EndPic(FilterSetup *setup);
KA_API uint32_t SetColorTable(FilterSetup *setup, int16_t first, int32_t count,
                              const uint8_t *colors);
KA_API uint32_t SetBackgroundColor(FilterSetup *setup, const uint8_t *color);
KA_API int32_t SetViewport(FilterSetup *setup, int32_t mode, const GdsfRect *rect,
                           int16_t scaleMode);

/* Status, cancellation and errors. */
KA_API int32_t CallGetSet_Status(StatusProc proc, void *data, int32_t kind, uint32_t code,
                                 uint32_t a, uint32_t b, uint32_t c, intptr_t *args);
KA_API uint32_t esc_chk(FilterSetup *setup);
KA_API uint32_t chk_esc(FilterSetup *setup);
KA_API uint32_t cgierror(FilterSetup *setup, GdsfErrorRecord *record);
KA_API uint32_t maperror(int32_t number, int32_t qualifier);
KA_API void set_err(FilterSetup *setup, uint32_t code);
KA_API uint32_t err_hand(FilterSetup *setup, uint32_t code, int32_t kind, intptr_t *args);
/* Reports with up to ten argument words; callers from outside pass all ten. */
KA_API uint32_t message(FilterSetup *setup, uint32_t code, ...);
KA_API uint32_t ask_yesno(FilterSetup *setup, uint32_t code, ...);
KA_API uint32_t tavgen_error(FilterSetup *setup, uint32_t code, ...);
KA_API int32_t FileLengthTavio(HTAV h);
KA_API uint32_t Get_File_Size_Tavio(HTAV h, FilterSetup *setup);
KA_API int32_t Get_Percent_Tavio(HTAV h, FilterSetup *setup);

/*
 * Library loading and search. These may run in several threads at once.
 * Each SharedLib record holds a reference of its own to the library, so
 * records of one library may be loaded and released in different threads;
 * a record itself is used, and released, by one thread. Every load writes
 * the loaded library's "szDLLName" buffer, which all its records share: it
 * holds the path of the latest load, made in whichever thread. A host that
 * loads one library from several threads must not read that buffer while
 * another thread may be loading it, nor expect it to name its own load.
 * The search reads LD_LIBRARY_PATH and PATH; the environment must not be
 * changed while a search runs in another thread.
 */
KA_API SharedLib *UnxLoadSharedLib(const char *path);
KA_API void *UnxGetProcAddr(SharedLib *lib, const char *name);
KA_API void UnxFreeSharedLib(SharedLib *lib);
KA_API int32_t FindFilter(char *name, int16_t size);
KA_API char *TokenizePath(void);
KA_API char *NextPathToken(char *token);
KA_API void FreePathMem(char *paths);

/* Exported data describing the filter. None is written after load except
 * import_szDLLName, the "szDLLName" row, which every loader that loads this
 * library fills with the path it used (see above). */
KA_API extern char szTA_Filter[7];
KA_API extern char kaxbm_str[32];
KA_API extern uint16_t TA_FilterVersion;
KA_API extern int32_t nTitle;
KA_API extern int32_t FileType;
KA_API extern const char *version;
KA_API extern uint8_t REVERSE[16];
KA_API extern StringTableRow gStringTable[12];
KA_API extern char import_szDLLName[260];
KA_API extern void *hInst;
KA_API extern void *hDLLModule;
KA_API extern void *hAppAnchorBlock;
KA_API extern void *lpCommon;
KA_API extern uint8_t SmpConstData;

KA_EXTERN_C_END

#endif
