// docRead and docSeek: reading and positioning the data of one directory
// entry (a stream, or a storage's own entry) of an open compound file, which
// tavRead and tavSeek reach by the routes of routes.cc; and the file runs of
// a stream's data (next_file_run, storage/tool_interface.h).
//
// A regular entry (4096 bytes or more) lies in 512-byte sectors chained in
// the FAT; a small one in 64-byte mini sectors chained in the mini FAT,
// which lie inside the mini stream, itself a FAT chain from the root entry.
//
// Speed: the record's place in its chain is kept between calls (read_state.h),
// so a sequential read never walks back to the chain's start, and every run
// of sectors that lie one after the other in the file is fetched with one
// read. The results are those of fetching one sector at a time. A regular
// entry read on from where its last read ended refills its window from a
// read-ahead of the run's following sectors (read_ahead.h), so that small
// calls make a system call only every few hundred sectors; the window, the
// bytes and the errors are those of refilling from the file. The run of
// sectors a read-ahead covers is kept (read_state.h, KnownRun), and a small
// read inside it finds its file position from the run instead of walking
// the chain.
//
// Mended fault: a chain that comes back to a sector it already passed is
// broken there. The repeated sector is treated like a link that leaves the
// table: a regular entry's read returns -1 when it reaches it (what was
// copied stays in the buffer), a small entry's read returns what it read so
// far, and a read that starts there returns 0. Handing the caller the same
// sectors again as if they were further data would be wrong in every case.
//
// Mended fault: a read hands over only bytes that the file holds. When the
// file ends (or cannot be read) before the entry's data does, the bytes that
// arrived count and the position moves on by them; a call that delivered
// some returns their count, and one that can deliver none returns -1, as a
// broken chain does. (Counting a chunk whole when the file gave less made a
// file cut short read to the entry's full length, the missing part being
// whatever the caller's buffer held.)
//
// A file cut between two reads: what the record's window holds was read
// before the cut and still comes, as it always has; every refill after that,
// from the read-ahead or from the file, gives only bytes below the file's
// new end, so the read stops exactly where a read without read-ahead stops.
// The read-ahead's bytes are the file's bytes as they were fetched: bytes
// rewritten in place since (the length unchanged, or grown) are not seen
// until the read goes past what was fetched, at most one read-ahead beyond
// the window.
//
// Memory: the caches are an aid only. When one of them cannot be had the
// read goes on without it (chain.h), so a read never fails for want of
// memory and gives what it gives with the caches.
#include "findings.h"
#include "read_ahead.h"
#include "read_state.h"

#include "compat/no_throw.h"
#include "io/window.h"
#include "storage/chain.h"
#include "storage/records.h"
#include "storage/tool_interface.h"

#include "ka_xbm2/storage.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace ka::storage {

namespace {

constexpr uint32_t kFailed = 0xFFFFFFFFu;

// Puts the record's bDocIO back to 1 on every way out of docRead.
struct DocIOBack {
    TavIO &t;
    ~DocIOBack() { route_to_entry(t); }
};

// The tables and caches one read works with.
class EntryReader {
public:
    EntryReader(TavIO &t, bool small) : t_(t), small_(small) {
        const StorageHeader *hdr = header_of(t);
        fat_ = fat_of(t);
        fatEntries_ = fat_ && hdr ? table_entries(hdr->numFatSectors) : 0;
        if (small) {
            table_ = mini_fat_of(t);
            limit_ = table_ && hdr ? table_entries(hdr->numMiniFatSectors) : 0;
        } else {
            table_ = fat_;
            limit_ = fatEntries_;
        }
        unit_ = small ? kMiniSectorSize : kSectorSize;
        state_ = read_state_of(t);
        place_ = state_ ? place_of(*state_, t, false) : nullptr;
        lengths_ = state_ ? (small ? &state_->miniChains : &state_->fatChains) : &localLengths_;
        if (!lengths_->bound_to(table_, limit_))
            lengths_->bind(table_, limit_);
        miniStream_ = state_ ? &state_->miniStream : &localMiniStream_;
        if (small && !miniStream_->bound_to(fat_, fatEntries_, t.lMiniStart))
            miniStream_->bind(fat_, fatEntries_, t.lMiniStart);
    }

    uint32_t unit() const { return unit_; }
    uint32_t next(uint32_t s) const { return table_[s]; }

    // What the read finds, told to the root's sink (read/findings.h), which
    // only a root opened with open_root_reporting has: the entry's chain is
    // shorter than its size; mini sector s lies beyond the mini stream.
    FindingSink *sink() const { return state_ ? state_->sink : nullptr; }
    void report_short(uint32_t start, uint32_t usable) const {
        report_short_chain(sink(), Part::kEntry, kNoIndex, table_, limit_, start, usable, t_.lStreamSize, small_);
    }
    void report_beyond_mini_stream(uint32_t s) const {
        if (!sink())
            return;
        const uint32_t chain = walk_chain_length(fat_, fatEntries_, t_.lMiniStart);
        damage(sink(), Part::kEntry, kNoIndex,
               "its mini sector %u lies beyond the mini stream's chain of %u sector%s: %s", s, chain,
               chain == 1 ? "" : "s", chain_end(fat_, fatEntries_, t_.lMiniStart, chain, "FAT").text);
    }
    // Sectors of the entry's chain before it ends, leaves or repeats.
    uint32_t usable(uint32_t start) { return lengths_->length(start); }

    // The chain's index-th sector, walked from the kept position when that
    // lies at or before it, else from the start. index < usable(start).
    uint32_t sector_at(uint32_t start, uint32_t index) {
        uint32_t i = 0, s = start;
        if (const ChainPosition *p = kept(); p && p->start == start && p->mini == small_ && p->index <= index) {
            i = p->index;
            s = p->sector;
        }
        for (; i < index; ++i)
            s = table_[s];
        return s;
    }

    // Remembers where the read stands; when the map has no room, in the
    // state's one spare place (a record that loses it walks its chain from
    // the start).
    void keep(uint32_t start, uint32_t index, uint32_t sector) noexcept {
        if (!place_ && state_)
            place_ = place_of(*state_, t_, true);
        if (place_)
            place_->keep(ChainPosition{start, index, sector, small_});
    }

    // Notes where this read ended, for the next one to tell whether it goes
    // on from there.
    void note_end(uint32_t pos) noexcept {
        if (place_)
            place_->note_end(pos);
    }

    // Remembers a run of the regular chain at `start` found by gather_run:
    // `length` bytes from byte `off` of its idx-th sector s, at file
    // position `where` on.
    void note_run(uint32_t start, uint32_t idx, uint32_t s, uint32_t off, uint32_t where, uint32_t length) noexcept {
        if (place_ && !small_)
            place_->run = KnownRun{start, idx * kSectorSize + off, length, where, idx, s};
    }

    // The read-ahead for this call's runs of a regular entry starting at
    // `pos`; none when the record reads without one: a small entry, no
    // state, a read-ahead turned off, or a record that may be written (its
    // own writes, or other records', would make the bytes held stale).
    void ahead_for(uint32_t pos, std::optional<AheadCall> &call) {
        if (small_ || !place_ || !state_ || state_->aheadLimit == 0 || is_writable(t_))
            return;
        call.emplace(place_->ahead, place_->goes_on_at(pos), state_->aheadLimit, state_->ownRegularFile);
    }

    enum class Where { Found, ChainEnded, Unreachable };
    // File position of byte `off` of (mini) sector s.
    Where position(uint32_t s, uint32_t off, uint32_t &out) {
        if (!small_)
            return sector_position(s, off, out) ? Where::Found : Where::Unreachable;
        const uint64_t q = uint64_t{s} * kMiniSectorSize + off;
        if (q / kSectorSize > 0xFFFFFFFFull)
            return Where::ChainEnded;
        uint32_t r;
        if (!miniStream_->sector(static_cast<uint32_t>(q / kSectorSize), r))
            return Where::ChainEnded;
        return sector_position(r, static_cast<uint32_t>(q % kSectorSize), out) ? Where::Found : Where::Unreachable;
    }

    // Extends a run that starts at byte `off` of the chain's idx-th sector
    // `s`, which lies at file position `where`, over the sectors that follow
    // it in the file: up to n bytes, never past the chain's usable length.
    // Returns the run's length and leaves idx and s at its last sector.
    uint32_t gather_run(uint32_t usable, uint32_t n, uint32_t where, uint32_t off, uint32_t &idx, uint32_t &s) {
        if (!small_)
            return gather_sectors(usable, n, off, idx, s);
        uint32_t run = 0;
        for (;;) {
            run += std::min(n - run, unit_ - off);
            if (run == n || idx + 1 >= usable)
                return run;
            const uint32_t ns = next(s);
            uint32_t nwhere;
            if (position(ns, 0, nwhere) != Where::Found || nwhere != where + run)
                return run;
            ++idx;
            s = ns;
            off = 0;
        }
    }

private:
    // gather_run for regular sectors, which follow one another in the file
    // exactly when their numbers do: the chain's next sectors are counted
    // while each links to the one numbered after it, never past the chain's
    // usable length, the sectors the n bytes need, or the last sector that
    // has a file position.
    uint32_t gather_sectors(uint32_t usable, uint32_t n, uint32_t off, uint32_t &idx, uint32_t &s) const {
        const uint32_t first = std::min(n, kSectorSize - off);
        const uint32_t needed = (n - first + kSectorSize - 1) / kSectorSize;
        // The links counted lie inside the table (s is a chain sector, so
        // below its end): the count looks at several at once.
        const uint32_t most =
            std::min({needed, usable - 1 - idx, limit_ - s, kLastPlacedSector - std::min(s, kLastPlacedSector)});
        const uint32_t k = consecutive_links(table_, s, most);
        idx += k;
        s += k;
        return std::min(n, first + k * kSectorSize);
    }

    const ChainPosition *kept() const { return place_ && place_->kept ? &place_->chain : nullptr; }

    TavIO &t_;
    bool small_;
    const uint32_t *fat_ = nullptr;
    uint32_t fatEntries_ = 0;
    const uint32_t *table_ = nullptr;
    uint32_t limit_ = 0;
    uint32_t unit_ = kSectorSize;
    ReadState *state_ = nullptr;
    RecordPlace *place_ = nullptr;
    ChainLengths *lengths_ = nullptr;
    ChainLengths localLengths_;
    ChainMap *miniStream_ = nullptr;
    ChainMap localMiniStream_;
};

// Reads a long run of a buffered stdio stream straight into the caller's
// buffer, leaving the record's window empty at the run's end, as if the run
// had passed through the window. The seek rule of the stream layer holds: a
// stream not opened for writing cannot be positioned beyond its length.
// What stdio holds is written out first, so that no byte is missed or read
// twice; a read error ends the run like the end of the file.
uint32_t fetch_direct(TavIO &t, uint32_t pos, uint8_t *dst, uint32_t len) {
    if (!is_writable(t) && (t.lSize < 0 || pos > static_cast<uint32_t>(t.lSize)))
        return 0;
    std::fflush(t.fp);
    bool failed = false;
    const auto done = static_cast<uint32_t>(io::read_at(t, dst, len, pos, failed));
    reset_window(t);
    t.lBufStart = t.lFilePos = static_cast<int32_t>(pos + done);
    return done;
}

// The run of a regular entry's sectors that a fetch reads: from byte `off`
// of the chain's idx-th sector s, at file position `where`, with `left`
// bytes of the entry from there to its end. Tells the read-ahead how far the
// run goes on beyond what the fetch needs, gathered as the fetch's own run
// is (gather_run), and remembers that run for the reads that follow
// (KnownRun).
class RunFrom final : public StreamRun {
public:
    RunFrom(EntryReader &r, uint32_t start, uint32_t usable, uint32_t idx, uint32_t s, uint32_t off, uint32_t where,
            uint32_t left)
        : r_(r), start_(start), usable_(usable), idx_(idx), s_(s), off_(off), where_(where), left_(left) {}

    uint32_t bytes_from(uint32_t at, uint32_t most) override {
        if (at < where_ || at - where_ >= left_)
            return 0;
        const uint32_t skip = at - where_;
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(left_, uint64_t{skip} + most));
        uint32_t idx = idx_, s = s_;
        const uint32_t run = r_.gather_run(usable_, n, where_, off_, idx, s);
        r_.note_run(start_, idx_, s_, off_, where_, run);
        return run > skip ? run - skip : 0;
    }

private:
    EntryReader &r_;
    uint32_t start_, usable_, idx_, s_, off_, where_, left_;
};

// A RunFrom whose reader is made only when the read-ahead asks how far the
// run goes: a read inside a known run needs no reader otherwise.
class RunFromLater final : public StreamRun {
public:
    RunFromLater(TavIO &t, uint32_t idx, uint32_t s, uint32_t off, uint32_t where, uint32_t left)
        : t_(t), idx_(idx), s_(s), off_(off), where_(where), left_(left) {}

    uint32_t bytes_from(uint32_t at, uint32_t most) override {
        EntryReader r(t_, false);
        const uint32_t start = t_.lStartSect;
        return RunFrom(r, start, r.usable(start), idx_, s_, off_, where_, left_).bytes_from(at, most);
    }

private:
    TavIO &t_;
    uint32_t idx_, s_, off_, where_, left_;
};

// Reads `len` bytes at file position `pos` through the record; the count
// delivered (0 when the seek fails: the bytes would come from elsewhere).
uint32_t fetch(HTAV h, TavIO &t, uint32_t pos, uint8_t *dst, uint32_t len, AheadCall *ahead, StreamRun &run) {
    const bool buffered = is_file_stream(t) && !t.bDirty && t.hBuf;
    if (len >= static_cast<uint32_t>(kWindow) && buffered)
        return fetch_direct(t, pos, dst, len);
    if (ahead && buffered)
        return ahead->fetch(h, t, pos, dst, len, run);
    return through_window(h, pos, dst, len);
}

// A reporting root's sink (read/findings.h) for a record, or null.
FindingSink *sink_of(const TavIO &t) {
    const ReadState *state = read_state_of(t);
    return state ? state->sink : nullptr;
}

// Tells a reporting root that the file ended (or failed) inside the run of
// an entry's data that starts at file position `where`, after `got` bytes.
void report_cut_run(const ReadState *state, uint32_t where, uint32_t got) {
    if (state && state->sink)
        damage(state->sink, Part::kEntry, kNoIndex, "it cannot be read whole: %s",
               unreadable((where + got) / kSectorSize - 1, state->fileSectors).text);
}

// Notes where a read ended on every way out of it.
struct EndNote {
    EntryReader &r;
    const TavIO &t;
    ~EndNote() { r.note_end(t.lStreamPos); }
};

// The fetch through the window of a read inside the known run (below) whose
// bytes the window does not hold all: n bytes at file position `where`, the
// first in sector firstS. Kept apart so that the calls the window serves do
// not carry its frame.
[[gnu::noinline]] uint32_t fetch_in_known_run(HTAV h, TavIO &t, const ReadState &state, RecordPlace &place,
                                              uint8_t *out, uint32_t n, uint32_t where, uint32_t firstS) {
    const uint32_t pos = t.lStreamPos;
    t.bDocIO = 0;
    DocIOBack back{t};
    AheadCall ahead(place.ahead, place.goes_on_at(pos), state.aheadLimit, state.ownRegularFile);
    RunFromLater following(t, pos / kSectorSize, firstS, pos % kSectorSize, where, t.lStreamSize - pos);
    return ahead.fetch(h, t, where, out, n, following);
}

// A read of fewer bytes than a window that lies inside the record's known
// run: the call's bytes lie one after the other in the file from a position
// the run gives, so the chain is not walked and the read is the fetch of
// read_walking's loop with its ends. False, having done nothing, for any
// other read.
bool read_in_known_run(HTAV h, TavIO &t, uint8_t *out, uint32_t n, uint32_t &result) {
    const uint32_t size = t.lStreamSize, pos = t.lStreamPos;
    if (size < kMiniStreamCutoff || size >= kMaxEntrySize || pos >= size || is_writable(t) || !is_file_stream(t) ||
        t.bDirty || !t.hBuf || !fat_of(t))
        return false;
    ReadState *state = read_state_of(t);
    RecordPlace *place = state && state->aheadLimit != 0 ? place_of(*state, t, false) : nullptr;
    if (!place)
        return false;
    const KnownRun &k = place->run;
    n = std::min(n, size - pos);
    if (n == 0 || n >= static_cast<uint32_t>(kWindow) || k.start != t.lStartSect || pos < k.from || n > k.length ||
        pos - k.from > k.length - n)
        return false;

    const uint32_t where = k.filePos + (pos - k.from);
    const uint32_t firstIdx = pos / kSectorSize, lastIdx = (pos + n - 1) / kSectorSize;
    const uint32_t firstS = k.sector + (firstIdx - k.index);
    uint32_t got = n;
    if (read_from_window(t, where, out, n))
        route_to_entry(t); // as every docRead leaves it
    else
        got = fetch_in_known_run(h, t, *state, *place, out, n, where, firstS);
    t.lStreamPos = pos + got;
    place->note_end(t.lStreamPos);
    if (got == n) {
        place->keep(ChainPosition{t.lStartSect, lastIdx, k.sector + (lastIdx - k.index), false});
        result = n;
        return true;
    }
    place->keep(ChainPosition{t.lStartSect, firstIdx, firstS, false});
    report_cut_run(state, where, got);
    result = got != 0 ? got : kFailed;
    return true;
}

// Every read: the chain walked from the kept position to the read's first
// sector, then run by run. Kept apart from read_entry so that the calls
// inside a known run do not carry its frame.
[[gnu::noinline]] uint32_t read_walking(HTAV h, TavIO &t, uint8_t *out, uint32_t n) {
    const uint32_t size = t.lStreamSize;
    if (size >= kMaxEntrySize) {
        damage(sink_of(t), Part::kEntry, kNoIndex, "its size of %u bytes is 2 GiB or more: it reads as empty", size);
        return 0;
    }
    t.bDocIO = 0;
    DocIOBack back{t};

    uint32_t pos = t.lStreamPos;
    n = pos >= size ? 0 : std::min(n, size - pos);
    const bool small = size < kMiniStreamCutoff;
    if (n != 0 && (small ? (!mini_fat_of(t) || !fat_of(t)) : !fat_of(t))) {
        damage(sink_of(t), Part::kEntry, kNoIndex, "its data cannot be read: the file has no %s",
               fat_of(t) ? "mini FAT" : "FAT");
        return kFailed;
    }

    EntryReader r(t, small);
    EndNote note{r, t};
    std::optional<AheadCall> ahead;
    r.ahead_for(pos, ahead);
    const uint32_t unit = r.unit();
    const uint32_t start = t.lStartSect;
    const uint32_t usable = r.usable(start);
    uint32_t idx = pos / unit;
    if (idx >= usable) {
        if (pos < size)
            r.report_short(start, usable);
        return 0; // the start position lies beyond the chain
    }
    uint32_t s = r.sector_at(start, idx);
    uint32_t off = pos % unit;
    uint32_t total = 0;
    // Nothing more can come from the file: the bytes that came count.
    const auto stopped = [&] { return total != 0 ? total : kFailed; };

    while (n != 0) {
        if (idx >= usable) {
            r.report_short(start, usable);
            return small ? total : kFailed;
        }
        uint32_t where;
        const auto found = r.position(s, off, where);
        if (found == EntryReader::Where::ChainEnded) {
            r.report_beyond_mini_stream(s);
            return total;
        }
        if (found == EntryReader::Where::Unreachable) {
            damage(r.sink(), Part::kEntry, kNoIndex,
                   "it cannot be read: its %ssector %u lies beyond every file position", small ? "mini " : "", s);
            return stopped(); // no file position reaches the sector
        }

        // Gather the run of sectors that follow each other in the file.
        const uint32_t firstIdx = idx, firstS = s;
        const uint32_t run = r.gather_run(usable, n, where, off, idx, s);
        RunFrom following(r, start, usable, firstIdx, firstS, off, where, size - pos);
        const uint32_t got = fetch(h, t, where, out, run, ahead ? &*ahead : nullptr, following);
        out += got;
        total += got;
        pos += got;
        n -= got;
        t.lStreamPos = pos;
        if (got != run) {
            // The file ended (or failed) inside the run: what came lies in
            // its first sectors, which a later read walks to from here.
            r.keep(start, firstIdx, firstS);
            report_cut_run(read_state_of(t), where, got);
            return stopped();
        }
        r.keep(start, idx, s);
        if (n != 0) {
            ++idx;
            s = r.next(s);
            off = 0;
        }
    }
    return total;
}

uint32_t read_entry(HTAV h, TavIO &t, uint8_t *out, uint32_t n) {
    uint32_t result;
    return read_in_known_run(h, t, out, n, result) ? result : read_walking(h, t, out, n);
}

} // namespace

bool next_file_run(HTAV stream, uint32_t n, FileRun &run) noexcept {
    TavIO *rec = stream_record_of(stream);
    if (!rec || !is_file_stream(*rec) || is_writable(*rec) || rec->bDirty || !fat_of(*rec) || !read_state_of(*rec))
        return false;
    TavIO &t = *rec;
    const uint32_t size = t.lStreamSize;
    const uint32_t pos = t.lStreamPos;
    if (size < kMiniStreamCutoff || size >= kMaxEntrySize || pos >= size)
        return false;
    n = std::min(n, size - pos);
    if (n == 0)
        return false;

    EntryReader r(t, false);
    const uint32_t start = t.lStartSect;
    const uint32_t usable = r.usable(start);
    // A chain shorter than the data ends every read with an error; such a
    // stream is read the ordinary way from its first byte to its last.
    if (uint64_t{usable} * kSectorSize < size)
        return false;

    uint32_t idx = pos / kSectorSize;
    uint32_t s = r.sector_at(start, idx);
    const uint32_t off = pos % kSectorSize;
    uint32_t where;
    if (!sector_position(s, off, where))
        return false;
    uint32_t len = r.gather_run(usable, n, where, off, idx, s);

    // Only bytes the file holds now: the run ends where the file does, and
    // the read that follows it finds nothing more there, as tavRead would.
    std::fflush(t.fp); // as for a direct read: nothing held by stdio may be missed
    const int fd = fileno(t.fp);
    const int64_t length = io::regular_file_length(fd);
    if (length < 0)
        return false;
    // The stream layer does not seek past the length it measured at open.
    const uint64_t fileEnd =
        std::min<uint64_t>(static_cast<uint64_t>(length), static_cast<uint32_t>(std::max(t.lSize, 0)));
    if (uint64_t{where} + len > fileEnd) {
        if (fileEnd <= where)
            return false;
        len = static_cast<uint32_t>(fileEnd - where);
        idx = (pos + len - 1) / kSectorSize;
        s = r.sector_at(start, idx);
    }
    r.keep(start, idx, s);
    run = FileRun{fd, where, len};
    return true;
}

} // namespace ka::storage

// Reads up to n bytes of the entry behind record h from its position on.
// Returns the count delivered, 0 when nothing can be read, or 0xFFFFFFFF
// when a regular entry's chain ends or breaks before its data does.
uint32_t ka::storage::read_doc(HTAV h, void *buf, uint32_t n) {
    TavIO *t = ka::storage::record_of(h);
    if (!t || (!buf && n != 0))
        return 0;
    // Nothing in the read throws (its caches give way when memory runs
    // out); the guard keeps it so.
    return ka::no_throw(0xFFFFFFFFu, [&] { return ka::storage::read_entry(h, *t, static_cast<uint8_t *>(buf), n); });
}

extern "C" uint32_t docRead(HTAV h, void *buf, uint32_t n) { return ka::storage::read_doc(h, buf, n); }

// Sets the entry position of record h: from the start (origin 0), from the
// current position (1), or counted back from the end (2: offset 10 is ten
// bytes before it). The result is clamped to 0..size and returned;
// 0xFFFFFFFF for any other origin.
extern "C" uint32_t docSeek(HTAV h, int32_t offset, int32_t origin) {
    TavIO *t = ka::storage::record_of(h);
    if (!t)
        return 0xFFFFFFFFu;
    uint32_t p;
    switch (origin) {
    case 0:
        p = static_cast<uint32_t>(offset);
        break;
    case 1:
        p = t->lStreamPos + static_cast<uint32_t>(offset);
        break;
    case 2:
        p = t->lStreamSize - static_cast<uint32_t>(offset);
        break;
    default:
        return 0xFFFFFFFFu;
    }
    if (static_cast<int32_t>(p) < 0)
        p = 0;
    if (p > t->lStreamSize)
        p = t->lStreamSize;
    t->lStreamPos = p;
    return p;
}
