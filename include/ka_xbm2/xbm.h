/*
 * XBM import: the header parser, the import driver and the file-information
 * query with its self-sized record.
 *
 * The reader does not check that its input is C text: it splits the text
 * into tokens (runs of at most 39 characters between blanks, CR, LF and
 * , = [ ] { }, lower-cased), takes the token after one containing "_width",
 * "_height", "_x_hot" or "_y_hot" as that value, and the declaration after a
 * token containing "static". Values are read as strtol reads a decimal
 * number and keep their low 16 bits.
 */
#ifndef KA_XBM2_XBM_H
#define KA_XBM2_XBM_H

#include "filter.h"
#include "types.h"

KA_EXTERN_C_BEGIN

/* What the header parser found. wBitType is XBM_BITS_CHAR, XBM_BITS_SHORT or
 * 0 (no type word found); the hot spot is XBM_NO_HOT_SPOT when not given. */
typedef struct XbmHeader {
    int16_t wBitType, wWidth, wHeight, wXHot, wYHot;
} XbmHeader;

/* Bit types of XbmHeader: char data (one byte per token) and short (X10)
 * data (16 pixels per token, the low byte first). */
enum { XBM_BITS_SHORT = 10, XBM_BITS_CHAR = 11 };
/* The hot-spot coordinates of a header without hot-spot lines. */
#define XBM_NO_HOT_SPOT (-1)
/* The largest width or height that has a raster; sizes are at least 1. */
#define XBM_MAX_SIZE 32767

/*
 * The caller's information record; cbSize declares how much of it exists
 * (1 to INFO_MAX_SIZE bytes). A field exists only when cbSize covers all of
 * it. The caller owns the record.
 *
 *   offset type    item                 valid when   dwValid bit
 *   0      int32   cbSize
 *   8      double  INFO_ITEM_1          > 0.0        INFO_VALID_ITEM_1
 *   16     int32   INFO_ITEM_WIDTH (3)  >= 1         INFO_VALID_WIDTH   width in pixels
 *   24     double  INFO_ITEM_2          > 0.0        INFO_VALID_ITEM_2
 *   32     int32   INFO_ITEM_HEIGHT (4) >= 1         INFO_VALID_HEIGHT  height in pixels
 *   36     int32   INFO_ITEM_5          >= 1         INFO_VALID_ITEM_5
 *   40     int32   INFO_ITEM_6          >= 1         INFO_VALID_ITEM_6
 *   44     int32   INFO_ITEM_7          >= 1         INFO_VALID_ITEM_7
 *   48     uint32  INFO_ITEM_8          0 or 1       INFO_VALID_ITEM_8
 *   52     int32   INFO_ITEM_9          >= 1         INFO_VALID_ITEM_9
 *   56     uint32  dwValid
 */
typedef struct FileInfo {
    int32_t cbSize;
    uint8_t reserved0[4];
    double dItem1;
    int32_t nWidth;
    uint8_t reserved1[4];
    double dItem2;
    int32_t nHeight;
    int32_t nItem5;
    int32_t nItem6;
    int32_t nItem7;
    uint32_t dwItem8;
    int32_t nItem9;
    uint32_t dwValid;
    uint8_t reserved2[4];
} FileInfo;

/* The largest cbSize accepted: the whole record. */
#define INFO_MAX_SIZE 64

/* Item numbers of InfoPut. This filter stores the width and the height. */
enum {
    INFO_ITEM_1 = 1,
    INFO_ITEM_2 = 2,
    INFO_ITEM_WIDTH = 3,
    INFO_ITEM_HEIGHT = 4,
    INFO_ITEM_5 = 5,
    INFO_ITEM_6 = 6,
    INFO_ITEM_7 = 7,
    INFO_ITEM_8 = 8,
    INFO_ITEM_9 = 9
};

/* dwValid bits: item n's bit is 1 << (n - 1). */
#define INFO_VALID_ITEM_1 0x001u
#define INFO_VALID_ITEM_2 0x002u
#define INFO_VALID_WIDTH 0x004u
#define INFO_VALID_HEIGHT 0x008u
#define INFO_VALID_ITEM_5 0x010u
#define INFO_VALID_ITEM_6 0x020u
#define INFO_VALID_ITEM_7 0x040u
#define INFO_VALID_ITEM_8 0x080u
#define INFO_VALID_ITEM_9 0x100u

/* Result codes of the information query; 0 is success. */
enum {
    INFO_NOT_STORED = 17921, /* InfoPut: no such item, or the record is too short for it */
    INFO_BAD_VALUE = 17922,  /* InfoPut: the value is out of range; GetFileInfo: no
                                usable width and height */
    INFO_BAD_SIZE = 17923    /* cbSize is not 1 to INFO_MAX_SIZE */
};

/*! ReadHeader() :
 *  Parses an XBM header from the stream's current position into `header`
 *  and leaves the stream just after the array's name, at the first data
 *  token. Missing keywords keep their defaults (0, and XBM_NO_HOT_SPOT for
 *  the hot spot); nothing is reported. Values keep their low 16 bits (a
 *  width written as 70000 is stored as 4464). After "static", the words
 *  const, unsigned, signed and volatile are passed over wherever they stand,
 *  so "static unsigned char" declares char data; the next other word is the
 *  array's name. A null header reads nothing.
 * @return : 0, always. */
KA_API int32_t ReadHeader(HTAV h, XbmHeader *header);

/*! kaxbm() :
 *  The import driver that ImportFile runs: opens the input (the host I/O
 *  routine of escape 81 with lpHostStream as its cookie; else the named
 *  file szInputFile, also when the host gave no input block; else the
 *  HostBlock's input block, locked during the call), parses the header,
 *  opens a session and a device on the output library and draws the
 *  picture: extent and viewport (0, 0)-(width, height), colour 0 white and
 *  1 black, the rows decoded from the top with a progress report and a
 *  stop poll after each, then sent in bands of at most 32767 bytes, and
 *  everything closed again. A stop, or an output error met while decoding,
 *  ends the decoding: the rest of the picture is sent white. Rows the input
 *  does not reach are white. A width or height below 1, or written above
 *  XBM_MAX_SIZE, gives a picture without a raster. The caller keeps the
 *  setup record; the stream, session and picture buffer live inside the
 *  call.
 * @return : the device-close status (CloseDevice); FLT_ERR_INPUT_OPEN,
 *           reported, when the input cannot be opened (nothing else is
 *           done), and for a null setup; 0 when the output library is not
 *           found or will not open a session (nothing is drawn); the
 *           device-open status when the device fails to open;
 *           FLT_ERR_NO_MEMORY, reported, when memory runs out for the
 *           session, the colour table or the picture buffer (the picture is
 *           still ended and closed; a failed device close wins). A
 *           confirmed stop is not returned. */
KA_API uint32_t kaxbm(FilterSetup *setup);

/*! GetFileInfo() :
 *  Stores the width and height of an XBM input as items INFO_ITEM_WIDTH and
 *  INFO_ITEM_HEIGHT of `info`. The input is, the first that applies: the
 *  host's routine `hostIO` with `data` as the cookie for TAV_HOOK_OPEN and
 *  `inputFile` as the name; the named file (also when data is null); the
 *  movable block `data` when the name is empty (its data ending before its
 *  last non-zero byte, TAV_END_MARKER). The record is cleared after cbSize
 *  as far as cbSize reaches, whether or not the input opened; an input that
 *  cannot be opened reads as an empty one. It may run in several threads at
 *  once, also on one block, which it only reads. A null inputFile counts as
 *  "".
 * @return : 0; INFO_BAD_SIZE for a null info or a cbSize outside 1 to
 *           INFO_MAX_SIZE; INFO_BAD_VALUE when the width, or else the
 *           height, cannot be stored: below 1, written above XBM_MAX_SIZE,
 *           or the record too short (a refused height leaves the width
 *           stored). */
KA_API uint32_t GetFileInfo(char *inputFile, FileInfo *info, void *data, TavHookProc hostIO);

/*! iGetFileInfo() :
 *  The same query on an open stream, read from its current position in
 *  big-endian data format (TAV_ORDER_BIG is set on it); null reads as an
 *  empty input. The record is not cleared. `reserved` is not used. The
 *  stream stays the caller's and is left after the array's name.
 * @return : as GetFileInfo. */
KA_API uint32_t iGetFileInfo(HTAV h, FileInfo *info, intptr_t reserved);

/*! InfoPut() :
 *  Stores one item: `value` points to a double for INFO_ITEM_1 and
 *  INFO_ITEM_2, to a 32-bit integer otherwise (no alignment needed). The
 *  item's dwValid bit is set when the record holds dwValid. The value is
 *  judged before the record's size.
 * @return : 0; INFO_NOT_STORED for an item outside 1 to 9, a null info or a
 *           record too short for the item; INFO_BAD_VALUE for a value out of
 *           range (a NaN is not > 0.0) or a null value. */
KA_API uint32_t InfoPut(FileInfo *info, int32_t item, const void *value);

KA_EXTERN_C_END

#endif
