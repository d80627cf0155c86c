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

KA_API int32_t ReadHeader(HTAV h, XbmHeader *header);
/* The import driver: draws the input named by the setup record. */
KA_API uint32_t kaxbm(FilterSetup *setup);
KA_API uint32_t GetFileInfo(char *inputFile, FileInfo *info, void *data, TavHookProc hostIO);
KA_API uint32_t iGetFileInfo(HTAV h, FileInfo *info, intptr_t reserved);
KA_API uint32_t InfoPut(FileInfo *info, int32_t item, const void *value);

KA_EXTERN_C_END

#endif
