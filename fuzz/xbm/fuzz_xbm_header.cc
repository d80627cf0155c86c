// Fuzz target: the header parser and the file-information query on memory
// input, and the token reader over the same bytes in small windows.
#include "fuzz_input.h"

#include "ka_xbm2/io.h"
#include "ka_xbm2/xbm.h"
#include "xbm/token_reader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ka_fuzz::InputBlock block(data, size);
    if (block.handle() == nullptr)
        return 0;

    // GetFileInfo with records of every declared size around the valid range.
    char empty[] = "";
    for (int32_t cb : {0, 1, 20, 36, 64, 65}) {
        alignas(8) uint8_t rec[80] = {};
        std::memcpy(rec, &cb, 4);
        FileInfo *info = reinterpret_cast<FileInfo *>(rec);
        const uint32_t r = GetFileInfo(empty, info, block.handle(), nullptr);
        if (r != 0 && r != INFO_BAD_VALUE && r != INFO_BAD_SIZE)
            std::abort();
        if (r == 0 && (info->nWidth < 1 || info->nHeight < 1))
            std::abort();
        for (size_t i = 65; i < sizeof rec; ++i)
            if (rec[i] != 0)
                std::abort(); // written beyond the record
    }

    // ReadHeader on a memory stream leaves it inside the data.
    void *bytes = GlobalLock(block.handle());
    TavSource src{};
    src.lpSource = &bytes;
    src.dwMemSize = GlobalSize(block.handle());
    HTAV h = tavOpen(nullptr, &src, 0);
    if (h != nullptr) {
        XbmHeader header;
        ReadHeader(h, &header);
        const int32_t pos = tavSeek(h, 0, 1);
        if (pos < 0 || static_cast<size_t>(pos) > size)
            std::abort();
        char token[ka::xbm::kTokenBufferSize];
        while (ka::xbm::ReadToken(h, token) == ka::xbm::kTokenRead)
            if (std::strlen(token) > static_cast<size_t>(ka::xbm::kMaxTokenLength))
                std::abort();
        tavClose(h);
    }
    return 0;
}
