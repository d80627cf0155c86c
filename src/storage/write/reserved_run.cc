// Sector runs reserved for a caller that writes a stream's bytes into the
// container's file itself (reserve_sector_run, storage/tool_interface.h):
// the writing side's counterpart of the reader's file runs.
//
// A write of whole buffers from a stream's buffer start goes to new sectors
// at the container's end without passing the write buffer (docWrite). A
// reservation does what that write does, through the same steps, except
// writing the bytes: it claims the sectors (growing the FAT), moves the
// container past them, links them into the stream's chain and moves the
// stream on. The caller puts the bytes there before the file is touched
// again, so that the file is byte for byte what the write would have made.
#include "writer.h"

#include "storage/tool_interface.h"

#include <cstdio>

namespace ka::storage {

bool reserve_sector_run(HTAV stream, uint32_t n, FileRun &run) noexcept {
    using namespace writer;
    TavIO *rp = stream_record_of(stream);
    if (!rp || !rp->bIsStream || !is_building(*rp))
        return false;
    TavIO &r = *rp;
    WriteState *st = write_state_of(r);
    const TavIO *c = record_of(r.hContainer);
    n = n / kWriteBufferSize * kWriteBufferSize;
    if (!st || !st->lpBuffer || !c || n == 0 || r.lStreamPos != static_cast<uint32_t>(r.lBufStart))
        return false;
    // Where the caller's bytes go: a file the record names, or a hook
    // stream's, which its owner writes.
    const bool file = is_file_stream(*c);
    if (!file && !io::is_hook(*c))
        return false;
    // docWrite's guard: the write would be refused before anything changed.
    if (uint64_t{r.lStreamPos} + n >= 0x80000000ull || !room_for(r, n / kSectorSize))
        return false;
    const uint32_t pos = container_pos(r.hContainer);
    const uint32_t sectors = n / kSectorSize;
    const uint32_t first = pos == UINT32_MAX ? kFreeSect : claim_sectors(r, sectors);
    if (first == kFreeSect)
        return false;
    if (!seek_to(r.hContainer, pos + n)) {
        // The container stands somewhere unknown: whatever comes next would
        // land in the wrong place.
        shared_of(r)->bFailed = 1;
        return false;
    }
    link_sectors(r, *st, first, sectors);
    move_past_run(r, *st, n);
    run = FileRun{file ? fileno(c->fp) : -1, pos, n};
    return true;
}

} // namespace ka::storage
