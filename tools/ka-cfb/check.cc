// `ka-cfb check FILE`: the file is opened, walked and read by the library's
// own reader, through a root opened with open_root_reporting, and what the
// reader finds on its way comes out one line per problem. There is no second
// parser here: the reader says what it refuses, leaves out or cannot read,
// and which sectors it uses for what; this file walks every storage (its
// children as entries.h lists them) and reads every stream, so that the
// reader meets everything, and adds what only the whole picture shows:
// sectors that two owners use, subtrees that two storages share, and
// sectors marked in use that nothing reaches. Names are shown as ls shows
// them (names.h).
//
// Lines are gathered while the file is read and printed at the end, when
// the path of every entry the walk met is known; a line said twice (a chain
// end that two reads of one stream meet) is printed once.
#include "check.h"

#include "entries.h"
#include "names.h"
#include "standard_streams.h"

#include "storage/tool_interface.h"

#include "ka_xbm2/io.h"
#include "ka_xbm2/storage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ka::tools::cfb {

namespace {

using storage::DirEntry;
using storage::Finding;
using storage::kNoIndex;
using storage::Part;
using storage::SectorUse;
using storage::Severity;

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr int32_t kReadChunk = 1 << 18;
// Links of 2^25 and above name the entry of their low 25 bits, as the
// reader takes them (and says so).
constexpr uint32_t kSlotMask = 0x01FFFFFFu;

// What uses a sector: a part of the file and, where parts have several
// sectors that must not share one (DIFAT sectors, FAT sectors, entries), its
// index.
struct Owner {
    Part part;
    uint32_t index;
    bool operator<(const Owner &o) const { return part != o.part ? part < o.part : index < o.index; }
};

// Two owners found using the same sectors: the first such sector, and how
// many there are.
struct Overlap {
    uint32_t a, b; // owner ids
    bool mini;
    uint32_t first;
    uint32_t count;
};

class Checker final : public storage::FindingSink {
public:
    int run(const char *path);

    void found(const Finding &f) override {
        const uint32_t index = f.part == Part::kEntry && f.index == kNoIndex ? current_ : f.index;
        raw_.push_back({f.severity, f.part, index, f.what, {}});
    }
    bool uses(const SectorUse &u) override;

private:
    // A line to print: its place given as a part and index, or in `at`.
    struct Raw {
        Severity severity;
        Part part;
        uint32_t index;
        std::string what;
        std::string at;
    };
    struct Frame {
        uint32_t sid;
        std::vector<Child> children;
        size_t next = 0;
    };
    // Where the walk placed an entry: the storage whose children list it,
    // and its name as ls writes it in a path (names.h).
    struct Place {
        uint32_t parent;
        std::string name;
    };

    void problem(Severity s, Part part, uint32_t index, std::string what) {
        raw_.push_back({s, part, index, std::move(what), {}});
    }
    void problem_at(Severity s, std::string at, std::string what) {
        raw_.push_back({s, Part::kHeader, kNoIndex, std::move(what), std::move(at)});
    }
    std::string path_of(uint32_t sid) const;
    std::string entry_where(uint32_t sid) const;
    std::string where(Part part, uint32_t index) const;
    std::string owner_name(uint32_t id) const;
    uint32_t owner_id(Part part, uint32_t index);
    uint32_t &owner_slot(uint32_t sector, bool mini);

    void list_children(HTAV root, Frame &frame);
    void place_children(Frame &frame);
    void check_stream(HTAV root, const Child &c);
    void walk(HTAV root, uint32_t rootSid);
    void find_unreached(HTAV root);
    void unreached_run(bool mini, uint32_t first, uint32_t last);
    void report_overlaps();
    int print(const char *path);

    uint32_t current_ = kNone; // the entry being walked or read
    uint32_t rootSid_ = kNone;
    std::vector<Raw> raw_;
    std::unordered_map<uint32_t, Place> places_;
    std::unordered_set<uint32_t> open_; // the storages being walked, from the root down

    std::map<Owner, uint32_t> ids_;
    std::vector<Owner> owners_;
    std::vector<uint32_t> sectorOwner_, miniOwner_; // owner id + 1; 0 when unused
    std::map<std::tuple<uint32_t, uint32_t, bool>, size_t> overlapAt_;
    std::vector<Overlap> overlaps_;
    bool metUsed_ = false; // the chain being traced ran into a sector in use
};

// The entry's path as ls writes it, from the names of the storages above
// it; a path of storages nested very deep is cut to its last part.
std::string Checker::path_of(uint32_t sid) const {
    constexpr size_t kLongest = 1000;
    std::vector<const std::string *> names;
    size_t length = 0;
    for (auto it = places_.find(sid); it != places_.end() && sid != rootSid_; it = places_.find(sid)) {
        if (length > kLongest)
            break;
        names.push_back(&it->second.name);
        length += it->second.name.size() + 1;
        sid = it->second.parent;
    }
    std::string path = sid == rootSid_ ? "" : ".../";
    for (auto n = names.rbegin(); n != names.rend(); ++n)
        path += **n + (n + 1 != names.rend() ? "/" : "");
    return path;
}

std::string Checker::entry_where(uint32_t sid) const {
    std::string s = "entry " + std::to_string(sid);
    if (sid == rootSid_)
        return s + " (the root)";
    return places_.count(sid) ? s + " (" + path_of(sid) + ")" : s;
}

std::string Checker::where(Part part, uint32_t index) const {
    const std::string n = std::to_string(index);
    switch (part) {
    case Part::kHeader:
        return "header";
    case Part::kDifat:
        return "DIFAT sector " + n;
    case Part::kFat:
        return "FAT sector " + n;
    case Part::kMiniFat:
        return index == kNoIndex ? "mini FAT" : "mini FAT sector " + n;
    case Part::kDirectory:
        return "directory";
    case Part::kMiniStream:
        return "mini stream";
    case Part::kEntry:
        return index == kNone ? "directory" : entry_where(index);
    }
    return "file";
}

// The directory, the mini FAT and the mini stream are one owner each: their
// chains never come back to a sector (the reader stops them there), so only
// the tables listed sector by sector can use a sector twice themselves.
uint32_t Checker::owner_id(Part part, uint32_t index) {
    if (part == Part::kDirectory || part == Part::kMiniFat || part == Part::kMiniStream)
        index = kNoIndex;
    auto [it, fresh] = ids_.try_emplace(Owner{part, index}, static_cast<uint32_t>(owners_.size()));
    if (fresh)
        owners_.push_back({part, index});
    return it->second;
}

std::string Checker::owner_name(uint32_t id) const {
    const Owner &o = owners_[id];
    switch (o.part) {
    case Part::kDirectory:
        return "the directory";
    case Part::kMiniFat:
        return "the mini FAT";
    case Part::kMiniStream:
        return "the mini stream";
    default:
        return where(o.part, o.index);
    }
}

uint32_t &Checker::owner_slot(uint32_t sector, bool mini) {
    std::vector<uint32_t> &v = mini ? miniOwner_ : sectorOwner_;
    if (sector >= v.size())
        v.resize(std::max<size_t>(size_t{sector} + 1, v.size() * 2), 0);
    return v[sector];
}

bool Checker::uses(const SectorUse &u) {
    const uint32_t me = owner_id(u.part, u.index);
    uint32_t &slot = owner_slot(u.sector, u.mini);
    if (slot == 0) {
        slot = me + 1;
        return true;
    }
    const uint32_t other = slot - 1;
    if (other != me) {
        auto [it, fresh] = overlapAt_.try_emplace({other, me, u.mini}, overlaps_.size());
        if (fresh)
            overlaps_.push_back({other, me, u.mini, u.sector, 0});
        ++overlaps_[it->second].count;
    }
    metUsed_ = true;
    // A chain that runs into another chain goes on as that one did, whose
    // sectors are known; one that runs into a DIFAT or FAT sector (listed,
    // not chained) is followed on, so that its further sectors count as used.
    const Part part = owners_[other].part;
    return part == Part::kDifat || part == Part::kFat;
}

// Lists the children of the storage `frame.sid` as the reader's walk gives
// them, each under the entry index its link stands for.
void Checker::list_children(HTAV root, Frame &frame) {
    current_ = frame.sid;
    const size_t before = raw_.size();
    const bool walked = children_of_entry(root, frame.sid, frame.children);
    for (Child &c : frame.children)
        c.sid &= kSlotMask;
    if (!walked && raw_.size() == before)
        problem(Severity::kDamage, Part::kEntry, frame.sid, "its children cannot all be listed");
}

// Gives every child its path and the storage it belongs to. A child that
// another storage's tree listed already is reported, once for each such
// tree (or as a loop, when that storage is this one or lies above it), and
// is not looked at again.
void Checker::place_children(Frame &frame) {
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> sharedWith; // other storage -> first entry, count
    std::vector<Child> kept;
    for (const Child &c : frame.children) {
        auto [it, fresh] = places_.try_emplace(c.sid, Place{frame.sid, {}});
        if (fresh) {
            it->second.name = path_name_for(c.name);
            kept.push_back(c);
            continue;
        }
        if (c.sid == frame.sid || open_.count(c.sid) != 0) {
            problem(Severity::kDamage, Part::kEntry, c.sid,
                    c.sid == frame.sid ? std::string("it is listed among its own children: the tree loops")
                                       : "it is listed among the children of " + entry_where(frame.sid) +
                                             ", below itself: the tree loops");
            continue;
        }
        auto [at, first] = sharedWith.try_emplace(it->second.parent, c.sid, 0);
        ++at->second.second;
    }
    for (const auto &[other, hit] : sharedWith)
        problem(Severity::kDamage, Part::kEntry, hit.first,
                "it is listed among the children of both " + entry_where(other) + " and " + entry_where(frame.sid) +
                    (hit.second > 1 ? ", with " + std::to_string(hit.second - 1) + " more" : std::string()) +
                    ": a subtree is linked twice");
    frame.children = std::move(kept);
}

// Traces the stream's chain and reads it whole, unless its chain runs into
// sectors that something else uses: then the read would only read those
// again, and the overlap is reported already.
void Checker::check_stream(HTAV root, const Child &c) {
    current_ = c.sid;
    if (c.entry.size == 0)
        return;
    HTAV stream = storage::open_stream_at(root, c.sid);
    if (!stream) {
        problem(Severity::kDamage, Part::kEntry, c.sid, "it cannot be opened");
        return;
    }
    metUsed_ = false;
    storage::trace_stream(stream, c.sid);
    if (!metUsed_) {
        const size_t before = raw_.size();
        static std::vector<char> buf(kReadChunk);
        uint64_t total = 0;
        int32_t got;
        while ((got = tavRead(stream, buf.data(), kReadChunk)) > 0)
            total += static_cast<uint32_t>(got);
        if ((got < 0 || total != c.entry.size) && raw_.size() == before)
            problem(Severity::kDamage, Part::kEntry, c.sid,
                    "it reads " + std::to_string(total) + " of its " + std::to_string(c.entry.size) + " bytes");
    }
    tavCloseStream(stream);
}

// Every storage's children, depth first in directory order as ka-cfb ls
// lists them; storages are walked by their index through the root, so
// nesting costs no open handles.
void Checker::walk(HTAV root, uint32_t rootSid) {
    std::vector<Frame> stack;
    stack.push_back({rootSid, {}});
    places_.emplace(rootSid, Place{rootSid, {}});
    list_children(root, stack.back());
    place_children(stack.back());
    open_.insert(rootSid);
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.next == top.children.size()) {
            open_.erase(top.sid);
            stack.pop_back();
            continue;
        }
        const Child c = top.children[top.next++];
        switch (c.entry.type) {
        case storage::kTypeStream:
            check_stream(root, c);
            break;
        case storage::kTypeStorage: {
            Frame sub{c.sid, {}};
            list_children(root, sub);
            place_children(sub);
            open_.insert(sub.sid);
            stack.push_back(std::move(sub));
            break;
        }
        case storage::kTypeRoot:
            problem(Severity::kDamage, Part::kEntry, c.sid,
                    "a root entry (type 5) is listed among the children of " + entry_where(top.sid));
            break;
        default:
            break; // empty or of no known type: the reader has said so
        }
    }
}

void Checker::unreached_run(bool mini, uint32_t first, uint32_t last) {
    std::string at = std::string(mini ? "mini " : "") + (first == last ? "sector " : "sectors ") +
                     std::to_string(first) + (first == last ? "" : "-" + std::to_string(last));
    problem_at(Severity::kWarning, std::move(at),
               std::string("marked in use in the ") + (mini ? "mini FAT" : "FAT") + ", but nothing reaches " +
                   (first == last ? "it" : "them"));
}

// Sectors (and mini sectors) whose table entry is not free but that no
// chain the reader followed uses. Entries for sectors past the file's end
// (or mini sectors past the mini stream's) stand for no sector: some
// writers mark the unused end of a table as chain ends.
void Checker::find_unreached(HTAV root) {
    storage::LoadedTables t;
    if (!storage::loaded_tables(root, t))
        return;
    const uint32_t miniSectors = static_cast<uint32_t>((uint64_t{t.miniStreamSize} + 63) / 64);
    for (const bool mini : {false, true}) {
        const uint32_t *table = mini ? t.miniFat : t.fat;
        const uint32_t n = std::min(mini ? t.miniFatEntries : t.fatEntries, mini ? miniSectors : t.fileSectors);
        const std::vector<uint32_t> &owner = mini ? miniOwner_ : sectorOwner_;
        uint32_t runStart = kNone;
        for (uint32_t s = 0; s <= n; ++s) {
            const bool lost = s < n && table[s] != storage::kFreeSect && (s >= owner.size() || owner[s] == 0);
            if (lost && runStart == kNone)
                runStart = s;
            if (!lost && runStart != kNone) {
                unreached_run(mini, runStart, s - 1);
                runStart = kNone;
            }
        }
    }
}

// One line per pair of owners that share sectors; where one sector is
// listed for a run of table sectors (a DIFAT that names it again and again),
// one line for the run.
void Checker::report_overlaps() {
    for (size_t i = 0; i < overlaps_.size(); ++i) {
        const Overlap &o = overlaps_[i];
        const Owner &b = owners_[o.b];
        size_t last = i;
        while (last + 1 < overlaps_.size() && overlaps_[last + 1].a == o.a && overlaps_[last + 1].first == o.first &&
               overlaps_[last + 1].mini == o.mini && owners_[overlaps_[last + 1].b].part == b.part &&
               owners_[overlaps_[last + 1].b].index == owners_[overlaps_[last].b].index + 1)
            ++last;
        std::string what = "used by both " + owner_name(o.a) + " and ";
        if (last == i)
            what += owner_name(o.b);
        else
            what += std::string(b.part == Part::kDifat ? "DIFAT sectors "
                                : b.part == Part::kFat ? "FAT sectors "
                                                       : "entries ") +
                    std::to_string(b.index) + "-" + std::to_string(owners_[overlaps_[last].b].index);
        if (o.count > 1)
            what += ", as are " + std::to_string(o.count - 1) + " more";
        problem_at(Severity::kDamage, (o.mini ? "mini sector " : "sector ") + std::to_string(o.first), what);
        i = last;
    }
}

int Checker::print(const char *path) {
    std::set<std::string> said;
    size_t damaged = 0, warned = 0;
    for (const Raw &r : raw_) {
        const std::string line = std::string(r.severity == Severity::kDamage ? "damage: " : "warning: ") +
                                 (r.at.empty() ? where(r.part, r.index) : r.at) + ": " + r.what;
        if (!said.insert(line).second)
            continue;
        std::printf("%s\n", line.c_str());
        ++(r.severity == Severity::kDamage ? damaged : warned);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "ka-cfb: write error: %s\n", std::strerror(errno));
        return 1;
    }
    if (damaged || warned)
        std::fprintf(stderr, "ka-cfb: %s: %zu problem%s, %zu warning%s\n", path, damaged, damaged == 1 ? "" : "s",
                     warned, warned == 1 ? "" : "s");
    return damaged ? 1 : 0;
}

int Checker::run(const char *path) {
    // What the reader finds while memory runs out (a table it cannot hold, a
    // directory walk it gives up) looks like damage: a check during which a
    // memory request was refused gives no findings.
    const uint64_t refused = storage::memory_requests_refused();
    InputBlock input;
    std::string error;
    HTAV file = open_input(path, input, error);
    if (!file) {
        std::fprintf(stderr, "ka-cfb: %s\n", error.c_str());
        return 1;
    }
    HTAV root = storage::open_root_reporting(file, *this, &rootSid_);
    if (root) {
        storage::trace_mini_stream(root);
        walk(root, rootSid_);
        report_overlaps();
        find_unreached(root);
        tavCloseStorage(root);
    } else if (raw_.empty()) {
        problem(Severity::kDamage, Part::kHeader, kNoIndex, "the file does not open as a compound file");
    }
    tavClose(file);
    if (memory_ran_out_since(refused)) {
        std::fprintf(stderr, "ka-cfb: %s: memory ran out while the file was checked: nothing can be said of it\n",
                     shown_name(path).c_str());
        return 1;
    }
    return print(shown_name(path).c_str());
}

} // namespace

int check_file(const char *path) {
    Checker checker;
    return checker.run(path);
}

} // namespace ka::tools::cfb
