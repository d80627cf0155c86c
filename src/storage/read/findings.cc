// What the reader tells the sink of a root opened with open_root_reporting
// (read/findings.h), and the parts of ka-cfb check's interface that follow
// chains for it (storage/tool_interface.h): the chains of streams and of the
// mini stream, followed with the chain lengths docRead itself goes by, and
// the tables a root loaded.
#include "findings.h"
#include "read_state.h"

#include "storage/records.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace ka::storage {

namespace {

// Usable length of the chain from `start` in a table, from the root's cache
// that docRead uses too.
uint32_t usable_length(ChainLengths &lengths, const uint32_t *table, uint32_t limit, uint32_t start) {
    if (!lengths.bound_to(table, limit))
        lengths.bind(table, limit);
    return lengths.length(start);
}

uint64_t units_for(uint32_t size, uint32_t unit) { return (uint64_t{size} + unit - 1) / unit; }

// Tells the sink the sectors of a chain, in order, until it is told that
// the rest is known already, and reports a chain longer or shorter than the
// data of `size` bytes needs. `end` (for a small stream: the mini stream's
// size) is where data may not lie.
constexpr uint64_t kUnbounded = ~uint64_t{0};
void trace_chain(FindingSink *sink, Part part, uint32_t index, const uint32_t *table, uint32_t limit, uint32_t start,
                 uint32_t usable, uint32_t size, bool mini, uint64_t end) {
    const uint32_t unit = mini ? kMiniSectorSize : kSectorSize;
    const uint64_t needed = units_for(size, unit);
    uint32_t s = start;
    bool outside = false;
    for (uint32_t i = 0; i < usable; ++i) {
        // The bytes of the data in this sector: a whole one but for the last.
        const uint64_t held = std::min<uint64_t>(unit, uint64_t{size} - uint64_t{i} * unit);
        if (!outside && i < needed && uint64_t{s} * unit + held > end) {
            outside = true;
            damage(sink, part, index, "mini sector %u lies beyond the %llu bytes of the mini stream", s,
                   static_cast<unsigned long long>(end));
        }
        if (!report_use(sink, part, index, s, mini))
            break;
        s = table[s];
    }
    if (usable < needed)
        report_short_chain(sink, part, index, table, limit, start, usable, size, mini);
    else if (usable > needed)
        damage(sink, part, index, "its chain holds %u %ssector%s, %llu more than its %u bytes need", usable,
               mini ? "mini " : "", usable == 1 ? "" : "s", static_cast<unsigned long long>(usable - needed), size);
}

} // namespace

void damage(FindingSink *sink, Part part, uint32_t index, const char *format, ...) noexcept {
    if (!sink)
        return;
    char text[400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    try {
        sink->found(Finding{Severity::kDamage, part, index, text});
    } catch (...) {
        // Out of memory: the report is dropped; the reader goes on as ever.
    }
}

bool report_use(FindingSink *sink, Part part, uint32_t index, uint32_t sector, bool mini) noexcept {
    if (!sink)
        return true;
    try {
        return sink->uses(SectorUse{part, index, sector, mini});
    } catch (...) {
        return true;
    }
}

Word sector_value(uint32_t value) noexcept {
    Word p;
    switch (value) {
    case kEndOfChain:
        std::snprintf(p.text, sizeof p.text, "end of chain");
        break;
    case kFreeSect:
        std::snprintf(p.text, sizeof p.text, "free (0xFFFFFFFF)");
        break;
    case kFatSect:
        std::snprintf(p.text, sizeof p.text, "the FAT mark (0xFFFFFFFD)");
        break;
    case kDifSect:
        std::snprintf(p.text, sizeof p.text, "the DIFAT mark (0xFFFFFFFC)");
        break;
    default:
        std::snprintf(p.text, sizeof p.text, "%u", value);
    }
    return p;
}

Phrase unreadable(uint32_t s, uint32_t fileSectors) noexcept {
    Phrase p;
    uint32_t pos;
    if (s >= kDifSect)
        std::snprintf(p.text, sizeof p.text, "%s is no sector", sector_value(s).text);
    else if (!sector_position(s, 0, pos))
        std::snprintf(p.text, sizeof p.text, "sector %u lies beyond every file position", s);
    else if (s >= fileSectors)
        std::snprintf(p.text, sizeof p.text, "sector %u lies beyond the end of the file (%u sectors)", s, fileSectors);
    else
        std::snprintf(p.text, sizeof p.text, "sector %u lies partly beyond the end of the file", s);
    return p;
}

Phrase chain_end(const uint32_t *table, uint32_t limit, uint32_t start, uint32_t usable, const char *name) noexcept {
    Phrase p;
    if (usable == 0 || !table) {
        std::snprintf(p.text, sizeof p.text, "its start %s is no sector of the %s", sector_value(start).text, name);
        return p;
    }
    uint32_t last = start;
    for (uint32_t i = 1; i < usable; ++i)
        last = table[last];
    const uint32_t next = table[last];
    if (next < limit)
        std::snprintf(p.text, sizeof p.text, "sector %u links back to sector %u (a loop)", last, next);
    else if (next == kEndOfChain)
        std::snprintf(p.text, sizeof p.text, "it ends at sector %u", last);
    else
        std::snprintf(p.text, sizeof p.text, "sector %u links to %s, outside the %s", last, sector_value(next).text,
                      name);
    return p;
}

void report_short_chain(FindingSink *sink, Part part, uint32_t index, const uint32_t *table, uint32_t limit,
                        uint32_t start, uint32_t usable, uint32_t size, bool mini) noexcept {
    if (!sink)
        return;
    const uint64_t needed = units_for(size, mini ? kMiniSectorSize : kSectorSize);
    damage(sink, part, index, "its chain holds %u %ssector%s, where its %u bytes need %llu: %s", usable,
           mini ? "mini " : "", usable == 1 ? "" : "s", size, static_cast<unsigned long long>(needed),
           chain_end(table, limit, start, usable, mini ? "mini FAT" : "FAT").text);
}

bool trace_stream(HTAV stream, uint32_t sid) noexcept {
    TavIO *t = stream_record_of(stream);
    ReadState *state = t ? read_state_of(*t) : nullptr;
    if (!state || !state->sink)
        return false;
    const uint32_t size = t->lStreamSize;
    // Entries of 2^31 bytes or more read as empty (docRead says so), and
    // without their table they do not read at all.
    const bool small = size < kMiniStreamCutoff;
    const uint32_t *table = small ? mini_fat_of(*t) : fat_of(*t);
    if (size == 0 || size >= kMaxEntrySize || !table)
        return true;
    const StorageHeader *hdr = header_of(*t);
    const uint32_t limit = table_entries(small ? hdr->numMiniFatSectors : hdr->numFatSectors);
    const uint32_t usable = usable_length(small ? state->miniChains : state->fatChains, table, limit, t->lStartSect);
    trace_chain(state->sink, Part::kEntry, sid, table, limit, t->lStartSect, usable, size, small,
                small ? t->lMiniSize : kUnbounded);
    return true;
}

bool trace_mini_stream(HTAV root) noexcept {
    TavIO *t = record_of(root);
    ReadState *state = t ? read_state_of(*t) : nullptr;
    if (!state || !state->sink || !t->bRoot)
        return false;
    const uint32_t *fat = fat_of(*t);
    if (t->lMiniSize == 0 || !fat)
        return true;
    const uint32_t limit = table_entries(header_of(*t)->numFatSectors);
    const uint32_t usable = usable_length(state->fatChains, fat, limit, t->lMiniStart);
    trace_chain(state->sink, Part::kMiniStream, 0, fat, limit, t->lMiniStart, usable, t->lMiniSize, false, kUnbounded);
    return true;
}

bool loaded_tables(HTAV root, LoadedTables &out) noexcept {
    const TavIO *t = record_of(root);
    const ReadState *state = t ? read_state_of(*t) : nullptr;
    if (!state || !t->lplpFAT)
        return false;
    const StorageHeader *hdr = header_of(*t);
    out.fat = fat_of(*t);
    out.fatEntries = out.fat ? table_entries(hdr->numFatSectors) : 0;
    out.miniFat = mini_fat_of(*t);
    out.miniFatEntries = out.miniFat ? table_entries(hdr->numMiniFatSectors) : 0;
    out.fileSectors = state->fileSectors;
    out.miniStreamSize = t->lMiniSize;
    return true;
}

} // namespace ka::storage
