// The reader's state behind a root storage's header copy (read_state.h), and
// the per-record places (chain position and read-ahead) it keeps for
// docRead.
#include "read_state.h"

#include "storage/records.h"

#include "ka_xbm2/compat.h"

#include <new>

namespace ka::storage {

namespace {
// Marks a header copy made by the reader ("KARH").
constexpr uint32_t kReaderTag = 0x4852414Bu;
} // namespace

void *make_reader_header(const StorageHeader &header, uint32_t fileSectors) {
    auto *block = static_cast<ReaderHeader *>(tavPtrGlobalAlloc(sizeof(ReaderHeader)));
    if (!block)
        return nullptr;
    ReadState *state = new (std::nothrow) ReadState;
    if (!state) {
        tavPtrGlobalFree(block);
        return nullptr;
    }
    state->fileSectors = fileSectors;
    block->header = header;
    block->tag = kReaderTag;
    block->state = state;
    return block;
}

// A header copy is the reader's when its block has the reader's size and tag.
static ReaderHeader *reader_header(void *lpHeader) {
    if (!lpHeader)
        return nullptr;
    HGLOBAL h = tavPtrGlobalHandle(lpHeader);
    if (!h || GlobalSize(h) != sizeof(ReaderHeader))
        return nullptr;
    auto *block = static_cast<ReaderHeader *>(lpHeader);
    return block->tag == kReaderTag ? block : nullptr;
}

void free_header_copy(void *lpHeader) {
    if (ReaderHeader *block = reader_header(lpHeader)) {
        delete block->state;
        block->state = nullptr;
        block->tag = 0;
    }
    if (lpHeader)
        tavPtrGlobalFree(lpHeader);
}

ReadState *read_state_of(const TavIO &t) {
    ReaderHeader *block = reader_header(t.lpHeader);
    return block ? block->state : nullptr;
}

namespace {

RecordPlace *find_or_make(ReadState &state, const TavIO &t, bool create) noexcept {
    if (auto it = state.places.find(&t); it != state.places.end())
        return &it->second;
    if (state.spareOwner == &t)
        return &state.spare;
    if (!create)
        return nullptr;
    try {
        return &state.places.try_emplace(&t).first->second;
    } catch (...) {
        state.spare = RecordPlace{};
        state.spareOwner = &t;
        return &state.spare;
    }
}

} // namespace

RecordPlace *look_up_place(ReadState &state, const TavIO &t, bool create) noexcept {
    RecordPlace *place = find_or_make(state, t, create);
    if (place) {
        // A spare slot taken from another record is this one's now.
        state.lastOwner = &t;
        state.lastPlace = place;
    }
    return place;
}

// The record's place goes, and its read-ahead's buffer with it.
void forget_chain_position(const TavIO &t) {
    if (ReadState *state = read_state_of(t)) {
        if (state->lastOwner == &t)
            state->lastOwner = nullptr;
        state->places.erase(&t);
        if (state->spareOwner == &t) {
            state->spareOwner = nullptr;
            state->spare = RecordPlace{};
        }
    }
}

} // namespace ka::storage
