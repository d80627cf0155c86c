/*
 * XBM import: the header parser, the import driver and the file-information
 * query with its self-sized record.
 */
#ifndef KA_XBM2_XBM_H
#define KA_XBM2_XBM_H

#include "types.h"
#include "filter.h"

KA_EXTERN_C_BEGIN

/* What the header parser found. wBitType: 11 for char data, 10 for short. */
typedef struct XbmHeader {
    int16_t wBitType, wWidth, wHeight, wXHot, wYHot;
} XbmHeader;

/*
 * The caller's information record; cbSize declares how much of it exists
 * (1 to 64 bytes). A field exists only when cbSize covers all of it.
 *
 *   offset type    item  valid when   dwValid bit
 *   0      int32   cbSize
 *   8      double  1     > 0.0        0x1
 *   16     int32   3     >= 1         0x4   width in pixels
 *   24     double  2     > 0.0        0x2
 *   32     int32   4     >= 1         0x8   height in pixels
 *   36     int32   5     >= 1         0x10
 *   40     int32   6     >= 1         0x20
 *   44     int32   7     >= 1         0x40
 *   48     uint32  8     0 or 1       0x80
 *   52     int32   9     >= 1         0x100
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

/* Result codes of the information query. */
enum {
    INFO_NOT_STORED = 17921,
    INFO_BAD_VALUE = 17922,
    INFO_BAD_SIZE = 17923
};

/* Parses an XBM header from the stream's current position into header and
 * leaves the stream just after the array's name, at the first data token.
 * Missing keywords keep their defaults (0, and -1 for the hot spot); nothing
 * is reported. Values keep their low 16 bits (a width written as 70000 is
 * stored as 4464). Returns 0. */
KA_API int32_t ReadHeader(HTAV h, XbmHeader *header);
/* The import driver: draws the input named by the setup record through the
 * output library. Returns 0, 7 (input not opened), 27 (memory ran out; the
 * picture is still closed when it was open) or the status of the output
 * session's close or of the step that failed. A width or height written
 * above 32767, or whose 16-bit value is below 1, gives a picture without a
 * raster. The caller keeps the setup record; the stream, session and picture
 * buffer live inside the call. */
KA_API uint32_t kaxbm(FilterSetup *setup);
/* Width and height of an XBM input (a named file; the movable block data
 * when the name is empty; or, with hostIO, the host's routine with data as
 * its cookie) into items 3 and 4 of info. Returns 0 or an INFO_ code; a size
 * below 1 or written above 32767 is refused with INFO_BAD_VALUE. It may run
 * in several threads at once, also on one block, which it only reads. */
KA_API uint32_t GetFileInfo(char *inputFile, FileInfo *info, void *data, TavHookProc hostIO);
/* The same query on an open stream (or null for none); reserved is unused. */
KA_API uint32_t iGetFileInfo(HTAV h, FileInfo *info, intptr_t reserved);
/* Stores one item (1 to 9; value points to a double for items 1 and 2, to a
 * 32-bit integer otherwise) and its dwValid bit. Returns 0, INFO_BAD_VALUE
 * or INFO_NOT_STORED. */
KA_API uint32_t InfoPut(FileInfo *info, int32_t item, const void *value);

KA_EXTERN_C_END

#endif
