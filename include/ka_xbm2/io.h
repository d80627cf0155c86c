/*
 * Stream layer: one kind of handle over named files, stdio streams, memory
 * blocks, host hooks and I/O providers, with a 12288-byte file window, typed
 * values in either byte order, structure descriptors and text lines.
 *
 * Counts and positions are signed 32-bit, so streams stay below 2147483648
 * bytes: 0 is end of data or nothing done, -1 a failure (after an I/O
 * failure the stream's nError holds -1 for the rest of its life). A stream
 * handle is owned by whoever opened it and is released with tavClose
 * (tavCloseStream, tavCloseStorage for the compound-file code's handles).
 * Unless a function says otherwise, a null handle does nothing and gives
 * the function's failure or nothing-done result.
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

/*
 * Source descriptor of tavOpen; owned by the caller, and rewritten by a
 * reading open of a memory source: concurrent opens each need their own.
 */
typedef struct TavSource {
    void *lpSource;       /* memory: address of the variable holding a locked
                             block's data pointer; hook: value for op 1 */
    uint32_t dwMemSize;   /* memory: block size (0 = no memory source);
                             rewritten with the data length by a reading open */
    uint32_t dwGrowBy;    /* memory: growth increment */
    FILE *fp;             /* stdio stream for TAV_DIRECT; TAV_NO_FILE = none */
    TavHookProc lpfnHook; /* hook, or null */
    void *lpHookData;     /* cookie used directly with TAV_DIRECT */
} TavSource;

/* The fp of a TavSource that names no stdio stream. */
#define TAV_NO_FILE ((FILE *)-1)

/*
 * An I/O provider object, made by the open function stored in option
 * TAV_PROVIDER_OPTION of libquen.so. It begins with these six entries, each
 * called with the object first, on the thread of the stream that uses it:
 *
 *   pfnClose    tavClose: releases the object
 *   pfnRead     tavRead: TAV_PROVIDER_NOTHING_READ means nothing was read,
 *               otherwise *got is the result
 *   pfnWrite    tavWrite: *put is the result (the status is not used)
 *   pfnSeek     tavSeek, and tavWrite with (TAV_SEEK_END, 0) after every write
 *   pfnTell     tavSeek's result; tavWrite stores it in lSize
 *   pfnControl  tavOpen, right after the open, with TAV_PROVIDER_CONTROL_OPENED
 *               and the name: non-zero empties the caller's name
 */
typedef struct TavProvider TavProvider;
struct TavProvider {
    void (*pfnClose)(TavProvider *self);
    int32_t (*pfnRead)(TavProvider *self, void *buf, int32_t n, int32_t *got);
    int32_t (*pfnWrite)(TavProvider *self, const void *buf, int32_t n, int32_t *put);
    int32_t (*pfnSeek)(TavProvider *self, int32_t origin, int32_t offset);
    int32_t (*pfnTell)(TavProvider *self, int32_t *pos);
    int32_t (*pfnControl)(TavProvider *self, int32_t code, char *name);
};
/* The provider's open function: stores the new object in *object and
 * returns 0, or returns non-zero to decline. */
typedef int32_t (*TavProviderOpenProc)(TavProvider **object, char *name, uint32_t flags);

/* Option of libquen.so that holds the provider open function's address. It
 * is read by every open that may create a file, in whichever thread; the
 * open function must then be safe to call from each of them. */
#define TAV_PROVIDER_OPTION 67
/* The provider's pfnRead status for "nothing was read". */
#define TAV_PROVIDER_NOTHING_READ (-9)
/* The code tavOpen passes to pfnControl right after a provider open. */
#define TAV_PROVIDER_CONTROL_OPENED 6

/*
 * Open flags (tavOpen's third argument).
 *
 *   TAV_READ     0: read; a named file is opened with mode "r"
 *   TAV_WRITE    mode "w+" (new or truncated file, read and write)
 *   TAV_UPDATE   mode "r+" (existing file, read and write); wins over TAV_WRITE
 *   TAV_CREATE   mode "w+" whatever the low bits say; a memory stream starts
 *                empty; without a descriptor the I/O provider is asked first
 *   TAV_DELETE   exactly this value: delete the named file
 *   TAV_EXISTS   exactly this value: test whether the named file can be read
 *   TAV_DIRECT   use the descriptor's stdio stream or hook as it stands
 *
 * A stream opened with TAV_WRITE or TAV_UPDATE is writable: it may seek past
 * its end, and a memory stream gets its end marker at close. Flags whose low
 * byte is neither 0 nor holds TAV_WRITE or TAV_UPDATE open a named file for
 * reading only.
 */
#define TAV_READ 0x0000u
#define TAV_WRITE 0x0001u
#define TAV_UPDATE 0x0002u
#define TAV_DELETE 0x0200u
#define TAV_CREATE 0x1000u
#define TAV_EXISTS 0x4000u
#define TAV_DIRECT 0xFFFFFFFFu

/* Seek origins of tavSeek, unxSeek, docSeek and the hook's TAV_HOOK_SEEK. */
enum {
    TAV_SEEK_SET = 0, /* from the start */
    TAV_SEEK_CUR = 1, /* from the current position; tavSeek(h, 0, TAV_SEEK_CUR) asks for it */
    TAV_SEEK_END = 2  /* from the end */
};

/* Data formats (tavSetDataFormat): the byte order of multi-byte values in
 * the stream, and how 32-bit floats are stored. */
enum {
    TAV_ORDER_LITTLE = 0, /* the default; every value other than TAV_ORDER_BIG */
    TAV_ORDER_BIG = 1,
    TAV_FLOAT_IEEE = 0, /* the default; every value other than TAV_FLOAT_FIXED */
    TAV_FLOAT_FIXED = 1 /* 16.16 fixed point: the value times 65536, as a signed 32-bit integer */
};

/* Line formats: nLineFormat, tavSetLineFormat, tavGetLineFormat. */
enum {
    TAV_LINE_CRLF = 0, /* also every value other than the two below, when writing */
    TAV_LINE_CR = 1,
    TAV_LINE_LF = 2
};

/* Size of a file stream's buffer window. */
#define TAV_FILE_BUFFER 12288

/* The byte a writable memory stream leaves after its data at close. A
 * reading open takes a block's data to end before its last non-zero byte,
 * so a host that fills a block for reading ends its bytes with this one. */
#define TAV_END_MARKER 0xFFu

/*
 * The record behind every stream handle. The storage fields (hWriteBuf,
 * lpHeader, lStreamPos ... hContainer) belong to the compound-file code and
 * are zero in a record made by tavOpen. Hosts may read the fields; writing
 * them is the stream functions' business. The kind of a stream:
 *
 *   lpfnHook set                    hook stream
 *   lpHookData set, no hook         provider stream
 *   bDocIO 1, neither of the above  storage record: reads and seeks go to
 *                                   docRead and docSeek
 *   lFilePos -1                     memory stream (hBuf is the caller's block)
 *   otherwise                       file stream (fp and its own hBuf)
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
    int16_t nByteOrder;     /* TAV_ORDER_BIG = big-endian values */
    int16_t nFloatFormat;   /* TAV_FLOAT_FIXED = floats as 16.16 fixed point */
    int16_t nLineFormat;    /* TAV_LINE_ */
    void *lpHeader;         /* storage: header copy */
    uint32_t bNamed;        /* tavOpen opened the file itself */
    uint32_t lStreamPos;    /* storage: position inside the entry's data */
    uint32_t bRoot;         /* storage: this record owns the shared tables */
    uint32_t bDocIO;        /* reads and seeks go to docRead/docSeek */
    uint32_t bIsStream;     /* storage: the record is a stream */
    uint32_t **lplpFAT;     /* storage: holder of the FAT array */
    uint32_t **lplpMiniFAT; /* storage: holder of the mini FAT array */
    uint32_t lMiniStart;    /* storage: first sector of the mini stream */
    uint32_t lMiniSize;     /* storage: length of the mini stream */
    uint32_t lStartSect;    /* storage: first sector of this record's entry */
    uint32_t lStreamSize;   /* storage: length of this record's entry */
    uint32_t nChildDid;     /* storage: where lookups among its children begin */
    HGLOBAL hDoc;           /* storage: StreamDoc of a stream record */
    uint32_t **lplpDIFAT;   /* storage: holder of the DIFAT array */
    uint32_t *lpDirCount;   /* writer: holder of the directory entry count */
    uint32_t nDirIndex;     /* writer: this record's directory index */
    void **lplpDir;         /* writer: holder of the in-memory directory */
    HTAV hContainer;        /* writer: stream the file is written to */
} TavIO;

/* ---- Opening, formats, stdio seek ---- */

/*! tavOpen() :
 *  Opens a stream. The route is the first that applies:
 *  - flags TAV_EXISTS or TAV_DELETE exactly: no stream; the answer (below);
 *  - no descriptor and TAV_CREATE: the I/O provider of option
 *    TAV_PROVIDER_OPTION, when one is installed and opens the name (a
 *    provider that declines lets the other routes try);
 *  - TAV_DIRECT (a descriptor is required): the descriptor's hook with its
 *    lpHookData as the cookie (TAV_HOOK_OPEN is not called), else its stdio
 *    stream fp, which stays the caller's (tavClose does not close it);
 *  - a descriptor with a hook: TAV_HOOK_OPEN(lpSource, name, flags); a
 *    non-null answer is the cookie. A hook that declines is not kept: the
 *    stream is set up on the name or the block as below;
 *  - a descriptor and a null or empty name: a memory stream on the block
 *    whose data pointer *lpSource holds (dwMemSize bytes, at most 2 GiB;
 *    growing by dwGrowBy). Reading, its data are the bytes before the
 *    block's last non-zero byte (TAV_END_MARKER), and dwMemSize is
 *    rewritten with their count (0xFFFFFFFF for a block of zeros); with
 *    TAV_CREATE the stream starts empty. The block stays the caller's;
 *  - otherwise the named file, "stdin" and "stdout" naming the process's
 *    standard streams (which tavClose then closes).
 *  `name` must be writable: a provider may empty it. A file stream starts at
 *  offset 0 whatever its stdio stream's position.
 * @return : the stream handle, owned by the caller (tavClose); null when the
 *           open fails or memory runs out (nothing is left open, and a file
 *           is neither created nor truncated for want of memory).
 *           TAV_EXISTS: the hook's answer, else (HTAV)1 when the file can be
 *           opened for reading and (HTAV)-1 when not. TAV_DELETE: the hook's
 *           answer, else (HTAV)1 when removed (or, without a descriptor,
 *           left to an installed provider) and 0 when not. */
KA_API HTAV tavOpen(char *name, TavSource *src, uint32_t flags);

/*! tavCheckBuf() :
 * @return : `count` when it is at most the stream's lSize (a file's length;
 *           a memory stream's last data index at open), else 0; 0 for a null
 *           handle. */
KA_API int32_t tavCheckBuf(HTAV h, int32_t count);

/*! tavSetDataFormat() :
 *  Sets the byte order (TAV_ORDER_) and float format (TAV_FLOAT_) that the
 *  typed and structure functions use on this stream.
 * @return : 0, always. */
KA_API int32_t tavSetDataFormat(HTAV h, int16_t order, int16_t floatFormat);

/*! tavGetDataFormat() :
 *  Stores the stream's byte order and float format through the addresses
 *  that are not null.
 * @return : 0, always. */
KA_API int32_t tavGetDataFormat(HTAV h, int16_t *order, int16_t *floatFormat);

/*! tavSetLineFormat() :
 *  Sets the line end that tavWriteLine writes (TAV_LINE_). New file and
 *  memory streams write TAV_LINE_LF, hook and provider streams TAV_LINE_CRLF.
 * @return : 0, always. */
KA_API int32_t tavSetLineFormat(HTAV h, int16_t format);

/*! unxSeek() :
 *  Seeks a stdio stream by `offset` from `origin` (TAV_SEEK_).
 * @return : the stdio position after the seek, or -1 when the seek fails or
 *           fp is null. */
KA_API int64_t unxSeek(FILE *fp, int32_t offset, int32_t origin);

/* ---- Byte I/O, seeking and closing ---- */

/*! tavRead(), tavReadChar() :
 *  Read up to `n` bytes into `buf` (tavReadChar is the same function under a
 *  second name). Hook and provider streams pass the call on; storage
 *  records read their entry (docRead).
 * @return : the bytes read, fewer only at the end of the data; 0 at the end
 *           and for a null handle; -1 for a negative n and when a refill
 *           fails (nError becomes -1; the bytes copied by this call are
 *           consumed but not counted). */
KA_API int32_t tavRead(HTAV h, void *buf, int32_t n);
KA_API int32_t tavReadChar(HTAV h, void *buf, int32_t n);

/*! tavWrite(), tavWriteChar() :
 *  Write `n` bytes from `buf` at the stream's position (the same function
 *  under two names). Bytes of file streams wait in the window until it is
 *  flushed (when full, on a seek outside it, on close); memory streams grow
 *  their block by whole nGrowBy increments, updating hBuf and the caller's
 *  data-pointer variable, and one with nGrowBy 0 stops at the block's end.
 *  Hook and provider streams pass the call on.
 * @return : the bytes written; 0 for a null handle or n <= 0 (buffered
 *           streams), and, once nError is -1, for a write that does not fit
 *           in the room left (nothing of it is stored); -1 when a flush or a
 *           growth fails (nError becomes -1). */
KA_API int32_t tavWrite(HTAV h, const void *buf, int32_t n);
KA_API int32_t tavWriteChar(HTAV h, const void *buf, int32_t n);

/*! tavSeek() :
 *  Moves the stream's position by `offset` from `origin` (TAV_SEEK_).
 *  tavSeek(h, 0, TAV_SEEK_CUR) only asks for the position and changes
 *  nothing. From the start or the current position, a target before 0
 *  fails, and so does one past the stream's lSize unless the stream was
 *  opened with TAV_WRITE or TAV_UPDATE; a memory stream grows its block for
 *  a target past the block. A seek outside a file stream's window writes a
 *  dirty window back and refills the window at the target. Storage records
 *  seek their entry (docSeek); hook and provider streams pass the call on.
 * @return : the new position; -1 for a null handle, an unknown origin and
 *           every failure (nError becomes -1, except when a memory block
 *           cannot grow: then nothing changes). */
KA_API int32_t tavSeek(HTAV h, int32_t offset, int32_t origin);

/*! FillTavIOBuf() :
 *  Refills a file stream's window at lFilePos, writing a dirty window back
 *  first.
 * @return : the bytes loaded; 0 at the end of the file and always for
 *           memory streams; -1 on failure, for a null handle and for hook or
 *           provider streams (nError becomes -1). */
KA_API int32_t FillTavIOBuf(HTAV h);

/*! FlushTavIO() :
 *  Writes a file stream's dirty window back at lBufStart and empties it;
 *  grows a memory stream's block by nGrowBy bytes.
 * @return : file: the bytes written, 0 when the window was clean, -1 on
 *           failure (nError becomes -1; the window stays as it was); memory:
 *           1 after growing, -1 when the block cannot grow; 0 for hook and
 *           provider streams; -1 for a null handle. */
KA_API int32_t FlushTavIO(HTAV h);

/*! tavClose() :
 *  Closes the stream and frees its record in every case. A file stream is
 *  flushed and its stdio stream closed unless it is the caller's
 *  (TAV_DIRECT); a writable memory stream writes TAV_END_MARKER after its
 *  data and leaves the block, and its data pointer in the caller's variable,
 *  to the caller; a hook gets TAV_HOOK_CLOSE, a provider pfnClose.
 * @return : 0; -1 when the final flush or the end marker could not be
 *           written, or for a null handle; else the stdio close's result.
 *           Hook and provider streams give 0 whatever they answer. */
KA_API int32_t tavClose(HTAV h);

/*! tavCopy() :
 *  Copies the file `from` to a new (or truncated) file `to`, 4096 bytes at a
 *  time. A source that cannot be opened still leaves an empty destination.
 * @return : bytes written minus bytes read (0 when everything read was
 *           written; minus the source's length when the destination cannot
 *           be opened); -1, with nothing read and no destination made, when
 *           memory runs out. */
KA_API int32_t tavCopy(const char *from, const char *to);

/* ---- Typed values in the stream's data format ---- */

/*! tavReadShort(), tavReadLong(), tavReadFloat(), tavReadDouble() :
 *  Read `n` values (2, 4, 4 and 8 bytes each) with one read and convert them
 *  in place from the stream's byte order; floats in TAV_FLOAT_FIXED become
 *  the stored integer times 2^-16. `dst` needs no alignment.
 * @return : n when every value arrived; 0 for n = 0, for a request above
 *           2^31 - 1 bytes (nothing is read), and when fewer bytes arrived
 *           (those stay in dst unconverted, the stream after them). */
KA_API int32_t tavReadShort(HTAV h, int16_t *dst, uint32_t n);
KA_API int32_t tavReadLong(HTAV h, int32_t *dst, uint32_t n);
KA_API int32_t tavReadFloat(HTAV h, float *dst, uint32_t n);
KA_API int32_t tavReadDouble(HTAV h, double *dst, uint32_t n);

/*! tavWriteShort(), tavWriteLong(), tavWriteFloat(), tavWriteDouble() :
 *  Write `n` values, one write per value, each in the stream's byte order
 *  (taken once, before the first); floats in TAV_FLOAT_FIXED are written as
 *  the value times 65536, truncated toward zero (0 for NaN and infinities).
 *  A failed write stops the loop; the values before it stay written.
 * @return : n when all were written; 0 for n = 0; else the failing write's
 *           result (0 or -1). */
KA_API int32_t tavWriteShort(HTAV h, const int16_t *src, uint32_t n);
KA_API int32_t tavWriteLong(HTAV h, const int32_t *src, uint32_t n);
KA_API int32_t tavWriteFloat(HTAV h, const float *src, uint32_t n);
KA_API int32_t tavWriteDouble(HTAV h, const double *src, uint32_t n);

/*! tavNativeToLE(), tavNativeToBE() :
 *  Store the low `n` bytes of `value` at `dst`, least significant first
 *  (LE) or last (BE); bytes beyond the fourth are 0. Nothing for n <= 0. */
KA_API void tavNativeToLE(uint8_t *dst, uint32_t value, int32_t n);
KA_API void tavNativeToBE(uint8_t *dst, uint32_t value, int32_t n);

/* ---- Structure descriptors ---- */

/*
 * A descriptor such as "8c16c5s10c8l" lists a record's members: an optional
 * decimal count (at most 99 digits) and a case-insensitive code each.
 *
 *   code   memory alignment     stream bytes
 *   C      1                    count
 *   S      2                    2 x count (tavReadShort / tavWriteShort)
 *   L, F   4                    4 x count (long / float)
 *   D      8                    8 x count (double)
 *   { }    the group's width    its members'
 *   ( | )  the union's width    none: reading reserves the union's size
 *   [ ]    as the members       none: the members keep their memory place
 *   P      ignored when reading; unknown when writing
 *
 * The stream holds the members packed, in the stream's byte order; memory
 * aligns each to its size and a record to its widest member (GetPadWidth).
 * Reading zeroes the padding before L, F, D, groups, unions and at each
 * record's end, and skips the pad byte before S; writing skips all padding.
 * Offsets run on across the records of one call. `dest`/`src` must hold
 * count records of the descriptor's memory layout.
 */

/*! tavReadStruct() :
 *  Reads `count` records. An unknown code does not stop the transfer but
 *  restarts the count of records read.
 * @return : count, or, when codes were unknown, the records after the last
 *           one holding such a code (0 when every record does); 0 for
 *           count <= 0; the failing read's result (0 or -1) when a read
 *           returned 0 or less (memory keeps what was read); -1 when a
 *           member would lie at an offset of 4294967295 or more, or memory
 *           for a nested union runs out. */
KA_API int32_t tavReadStruct(HTAV h, const char *desc, void *dest, int32_t count);

/*! tavWriteStruct() :
 *  Writes `count` records; parentheses and P are unknown codes here, which
 *  restart the count as for reading.
 * @return : count, or the records after the last one holding an unknown
 *           code; 0 for count <= 0; -1, before the member concerned is
 *           written, for a repeat count in the descriptor outside 1 to
 *           268435455 ("0C" included) or a member reaching offset
 *           4294967295; the failing write's result (0 or -1). */
KA_API int32_t tavWriteStruct(HTAV h, const char *desc, const void *src, int32_t count);

/*! GetPadWidth() :
 *  From the start of a descriptor, scans all of it; from an opening
 *  parenthesis or brace, up to its matching closing one.
 * @return : the widest alignment met: 1, 2, 4 or 8 (1 for null or ""). */
KA_API int32_t GetPadWidth(const char *desc);

/*! GetUnionSize() :
 *  `desc` points at a union's opening parenthesis; the size of its widest
 *  alternative, nested unions included, is stored in *size (when size is
 *  not null).
 * @return : the position of the union's closing parenthesis, or of the
 *           terminating NUL when there is none; null (size 0) when memory
 *           runs out. */
KA_API const char *GetUnionSize(const char *desc, uint32_t *size);

/* ---- Text lines ---- */

/*! tavReadLine() :
 *  Reads one line into `buf` (at least max bytes, and at least 1), accepting
 *  CR LF, CR and LF as line ends; the line end is consumed, not stored.
 *  When max characters are stored first, buf holds no terminator and the
 *  rest of the line stays in the stream.
 * @return : the characters stored (terminated); max for a full buffer; 0
 *           for max <= 0; -1 when the data end or a read fails before a
 *           line end (what was read stays in buf, terminated). */
KA_API int32_t tavReadLine(HTAV h, char *buf, int32_t max);

/*! tavGetLineFormat() :
 *  Reads from the current position to the first line end, then seeks to 0.
 *  The answer is not stored (pass it to tavSetLineFormat).
 * @return : TAV_LINE_CRLF, TAV_LINE_CR or TAV_LINE_LF; -1 when no line end
 *           was found. */
KA_API int32_t tavGetLineFormat(HTAV h);

/*! tavWriteLine() :
 *  Writes `n` bytes of `buf` (no terminator needed), then the stream's line
 *  end (nLineFormat; values other than TAV_LINE_CR and TAV_LINE_LF write
 *  CR LF).
 * @return : the text write's result when the line end was written, else the
 *           result of the line-end write that failed. */
KA_API int32_t tavWriteLine(HTAV h, const char *buf, int32_t n);

KA_EXTERN_C_END

#endif
