/*
 * Stream layer: one kind of handle over named files, stdio streams, memory
 * blocks, host hooks and I/O providers, with a 12288-byte file window, typed
 * values in either byte order, structure descriptors and text lines.
 *
 * Counts and positions are signed 32-bit: 0 is end of data or nothing done,
 * -1 a failure (the stream's nError then holds -1 until it is reopened).
 *
 * Threads: a stream is used by one thread at a time; streams in different
 * threads may work at once, and reads and writes take no lock. Records that
 * share one stdio stream are one unit, used from one thread at a time as a
 * whole, since each of them seeks that stream before every refill and flush:
 * a compound file's container with every storage and stream opened or
 * created in it, the streams opened with TAV_DIRECT on one caller's FILE,
 * and the streams opened on "stdin", or on "stdout", which name the
 * process's own standard streams. Memory streams in several threads may read
 * one block at once; a stream that writes a block, and may move it as it
 * grows, must have it to itself. Hooks and the I/O provider's functions are
 * called on the thread of the stream that uses them.
 */
#ifndef KA_XBM2_IO_H
#define KA_XBM2_IO_H

#include "types.h"

KA_EXTERN_C_BEGIN

/* Source descriptor of tavOpen; owned by the caller, and rewritten by a
 * reading open: concurrent opens each need their own. */
typedef struct TavSource {
    void *lpSource;        /* memory: address of the variable holding a locked
                              block's data pointer; hook: value for op 1 */
    uint32_t dwMemSize;    /* memory: block size (0 = no memory source);
                              rewritten with the data length by a reading open */
    uint32_t dwGrowBy;     /* memory: growth increment */
    FILE *fp;              /* stdio stream for flags 0xFFFFFFFF; (FILE *)-1 = none */
    TavHookProc lpfnHook;  /* hook, or null */
    void *lpHookData;      /* cookie used directly with flags 0xFFFFFFFF */
} TavSource;

/* An I/O provider object, made by the open function stored in option 67 of
 * libquen.so. It begins with these six entries. */
typedef struct TavProvider TavProvider;
struct TavProvider {
    void (*pfnClose)(TavProvider *self);
    int32_t (*pfnRead)(TavProvider *self, void *buf, int32_t n, int32_t *got);
    int32_t (*pfnWrite)(TavProvider *self, const void *buf, int32_t n, int32_t *put);
    int32_t (*pfnSeek)(TavProvider *self, int32_t origin, int32_t offset);
    int32_t (*pfnTell)(TavProvider *self, int32_t *pos);
    int32_t (*pfnControl)(TavProvider *self, int32_t code, char *name);
};
typedef int32_t (*TavProviderOpenProc)(TavProvider **object, char *name, uint32_t flags);

/* Option of libquen.so that holds the provider open function's address. It
 * is read by every open that may create a file, in whichever thread; the
 * open function must then be safe to call from each of them. */
#define TAV_PROVIDER_OPTION 67

/* Open flags. */
#define TAV_READ 0x0000u
#define TAV_WRITE 0x0001u
#define TAV_UPDATE 0x0002u
#define TAV_DELETE 0x0200u
#define TAV_CREATE 0x1000u
#define TAV_EXISTS 0x4000u
#define TAV_DIRECT 0xFFFFFFFFu

/* Size of a file stream's buffer window. */
#define TAV_FILE_BUFFER 12288

/*
 * The record behind every stream handle. The storage fields (hWriteBuf,
 * lpHeader, lStreamPos ... hContainer) belong to the compound-file code and
 * are zero in a record made by tavOpen.
 */
typedef struct TavIO {
    FILE *fp;               /* file streams: the stdio stream */
    HGLOBAL hBuf;           /* file: own 12288-byte buffer; memory: caller's block */
    void **lplpData;        /* memory: caller's data-pointer variable */
    int32_t nPos;           /* next byte in the buffer */
    int32_t nLast;          /* last valid byte in the buffer; -1 when empty */
    int32_t nBufMax;        /* highest index the buffer can hold */
    int32_t lBufStart;      /* file offset of the buffer's first byte */
    int32_t lFilePos;       /* file offset past the buffer; -1 marks memory */
    uint32_t bDirty;        /* buffer holds unwritten bytes */
    uint32_t nGrowBy;       /* memory: growth increment */
    int32_t lSize;          /* file: length; memory: last data index at open */
    HGLOBAL hWriteBuf;      /* storage: created stream's write buffer holder */
    TavHookProc lpfnHook;   /* hook streams */
    void *lpHookData;       /* hook cookie, or the provider object */
    uint32_t dwFlags;       /* flags given to tavOpen */
    uint32_t bNoClose;      /* stdio stream belongs to the caller */
    int32_t nError;         /* 0, or -1 after an I/O failure */
    int16_t nByteOrder;     /* 1 = big-endian values */
    int16_t nFloatFormat;   /* 1 = floats as 16.16 fixed point */
    int16_t nLineFormat;    /* 0 CR LF, 1 CR, 2 LF */
    void *lpHeader;         /* storage: header copy */
    uint32_t bNamed;        /* tavOpen opened the file itself */
    uint32_t lStreamPos;    /* storage: position inside the entry's data */
    uint32_t bRoot;         /* storage: this record owns the shared tables */
    uint32_t bDocIO;        /* reads and seeks go to docRead/docSeek */
    uint32_t bIsStream;     /* storage: the record is a stream */
    uint32_t **lplpFAT;     /* storage: holder of the FAT array */
    uint32_t **lplpMiniFAT; /* storage: holder of the mini FAT array */
    uint32_t lMiniStart;
    uint32_t lMiniSize;
    uint32_t lStartSect;
    uint32_t lStreamSize;
    uint32_t nChildDid;
    HGLOBAL hDoc;           /* storage: StreamDoc of a stream record */
    uint32_t **lplpDIFAT;   /* storage: holder of the DIFAT array */
    uint32_t *lpDirCount;   /* writer: holder of the directory entry count */
    uint32_t nDirIndex;     /* writer: this record's directory index */
    void **lplpDir;         /* writer: holder of the in-memory directory */
    HTAV hContainer;        /* writer: stream the file is written to */
} TavIO;

/* Opening, formats, stdio seek. tavOpen returns a handle or null; flags
 * exactly 0x200 and 0x4000 return the delete and exists answers instead. */
KA_API HTAV tavOpen(char *name, TavSource *src, uint32_t flags);
KA_API int32_t tavCheckBuf(HTAV h, int32_t count);
KA_API int32_t tavSetDataFormat(HTAV h, int16_t order, int16_t floatFormat);
KA_API int32_t tavGetDataFormat(HTAV h, int16_t *order, int16_t *floatFormat);
KA_API int32_t tavSetLineFormat(HTAV h, int16_t format);
KA_API int64_t unxSeek(FILE *fp, int32_t offset, int32_t origin);

/* Byte I/O, seeking and closing. */
KA_API int32_t tavRead(HTAV h, void *buf, int32_t n);
KA_API int32_t tavReadChar(HTAV h, void *buf, int32_t n);
KA_API int32_t tavWrite(HTAV h, const void *buf, int32_t n);
KA_API int32_t tavWriteChar(HTAV h, const void *buf, int32_t n);
KA_API int32_t tavSeek(HTAV h, int32_t offset, int32_t origin);
KA_API int32_t FillTavIOBuf(HTAV h);
KA_API int32_t FlushTavIO(HTAV h);
/* Closes the stream and frees its record in every case. */
KA_API int32_t tavClose(HTAV h);
/* Copies the file from to a new file to: bytes written minus bytes read (0 when
 * everything read was written); -1, with nothing made, when memory runs out. */
KA_API int32_t tavCopy(const char *from, const char *to);

/* Typed values in the stream's byte order (counts are numbers of values). */
KA_API int32_t tavReadShort(HTAV h, int16_t *dst, uint32_t n);
KA_API int32_t tavReadLong(HTAV h, int32_t *dst, uint32_t n);
KA_API int32_t tavReadFloat(HTAV h, float *dst, uint32_t n);
KA_API int32_t tavReadDouble(HTAV h, double *dst, uint32_t n);
KA_API int32_t tavWriteShort(HTAV h, const int16_t *src, uint32_t n);
KA_API int32_t tavWriteLong(HTAV h, const int32_t *src, uint32_t n);
KA_API int32_t tavWriteFloat(HTAV h, const float *src, uint32_t n);
KA_API int32_t tavWriteDouble(HTAV h, const double *src, uint32_t n);
KA_API void tavNativeToLE(uint8_t *dst, uint32_t value, int32_t n);
KA_API void tavNativeToBE(uint8_t *dst, uint32_t value, int32_t n);

/* Structure descriptors such as "8c16c5s10c8l". */
KA_API int32_t tavReadStruct(HTAV h, const char *desc, void *dest, int32_t count);
KA_API int32_t tavWriteStruct(HTAV h, const char *desc, const void *src, int32_t count);
KA_API int32_t GetPadWidth(const char *desc);
/* The size of the union opening at desc and the position of its closing
 * parenthesis; null (and size 0) when memory runs out. */
KA_API const char *GetUnionSize(const char *desc, uint32_t *size);

/* Text lines. */
KA_API int32_t tavReadLine(HTAV h, char *buf, int32_t max);
KA_API int32_t tavGetLineFormat(HTAV h);
KA_API int32_t tavWriteLine(HTAV h, const char *buf, int32_t n);

KA_EXTERN_C_END

#endif
