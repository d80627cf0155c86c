// GetFileInfo and iGetFileInfo: the size of an XBM picture without drawing
// it, stored as items 3 (width) and 4 (height) of the caller's FileInfo.
//
// The input is opened the first way that applies: through the host's I/O
// routine (data is then its cookie), as a named file (also when no memory
// block is given), or from the memory block data. An input that cannot be
// opened reads as an empty one, whose width of 0 cannot be stored.
//
// A width or height is refused (INFO_BAD_VALUE) when its 16-bit value is
// below 1, and also when it was written above 32767: its field then holds
// only the low 16 bits (70000 would pass for 4464), and the import draws no
// raster for it. As for a height of 0, a refused height leaves the width
// stored.
#include "ka_xbm2/compat.h"
#include "ka_xbm2/io.h"
#include "ka_xbm2/xbm.h"

#include "xbm/header.h"

#include <cstring>

extern "C" uint32_t iGetFileInfo(HTAV h, FileInfo *info, intptr_t /*reserved*/) {
    if (info == nullptr || static_cast<uint32_t>(info->cbSize) - 1u > 63u)
        return INFO_BAD_SIZE;
    XbmHeader header{0, 0, 0, -1, -1};
    ka::xbm::OversizedFields oversized;
    if (h != nullptr) {
        tavSetDataFormat(h, 1, 0);
        ka::xbm::StreamSource source(h);
        ka::xbm::TokenReader reader(source);
        oversized = ka::xbm::parse_header(reader, header);
        reader.sync();
    }
    const int32_t width = header.wWidth, height = header.wHeight;
    if (oversized.width || InfoPut(info, 3, &width) != 0)
        return INFO_BAD_VALUE;
    if (oversized.height || InfoPut(info, 4, &height) != 0)
        return INFO_BAD_VALUE;
    return 0;
}

extern "C" uint32_t GetFileInfo(char *inputFile, FileInfo *info, void *data, TavHookProc hostIO) {
    if (info == nullptr)
        return INFO_BAD_SIZE;
    char empty[1] = {'\0'};
    if (inputFile == nullptr)
        inputFile = empty;

    HTAV h = nullptr;
    HGLOBAL locked = nullptr;
    void *bytes = nullptr;
    TavSource source{};
    if (hostIO != nullptr) {
        source.lpSource = data;
        source.lpfnHook = hostIO;
        h = tavOpen(inputFile, &source, 0);
    } else if (data == nullptr || inputFile[0] != '\0') {
        h = tavOpen(inputFile, nullptr, 0);
    } else {
        locked = data;
        bytes = GlobalLock(locked);
        source.lpSource = &bytes;
        source.dwMemSize = GlobalSize(locked);
        h = tavOpen(nullptr, &source, 0);
    }

    // The record is cleared after its size field, as far as it says it
    // reaches, whether or not the input opened.
    if (info->cbSize > 4)
        std::memset(reinterpret_cast<char *>(info) + 4, 0, static_cast<size_t>(info->cbSize) - 4);

    const uint32_t result = iGetFileInfo(h, info, 0);
    if (locked != nullptr)
        GlobalUnlock(locked);
    if (h != nullptr)
        tavClose(h);
    return result;
}
