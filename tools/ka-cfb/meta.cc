// The meta command: finds the property-set streams of a compound file,
// reads them whole through the library's stream functions, decodes them and
// names their properties after the summary-information and
// document-summary-information sets (the printing lives in meta_print.cc).
#include "meta.h"

#include "entries.h"
#include "names.h"

#include "storage/tool_interface.h"

#include "ka_xbm2/io.h"
#include "ka_xbm2/storage.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>

namespace ka::tools::cfb {

namespace {

// Property sets are small (a thumbnail is the largest part); a stream past
// this is refused rather than held in memory.
constexpr uint32_t kMaxStreamBytes = 64u << 20;
constexpr int32_t kReadChunk = 1 << 16;

const char16_t kSummaryName[] = u"\005SummaryInformation";
const char16_t kDocumentName[] = u"\005DocumentSummaryInformation";

constexpr Guid guid(uint32_t a, uint16_t b, uint16_t c, uint64_t d) {
    return {uint8_t(a),       uint8_t(a >> 8),  uint8_t(a >> 16), uint8_t(a >> 24), uint8_t(b),       uint8_t(b >> 8),
            uint8_t(c),       uint8_t(c >> 8),  uint8_t(d >> 56), uint8_t(d >> 48), uint8_t(d >> 40), uint8_t(d >> 32),
            uint8_t(d >> 24), uint8_t(d >> 16), uint8_t(d >> 8),  uint8_t(d)};
}
constexpr Guid kSummaryFormat = guid(0xF29F85E0, 0x4FF9, 0x1068, 0xAB9108002B27B3D9);
constexpr Guid kDocumentFormat = guid(0xD5CDD502, 0x2E9C, 0x101B, 0x939708002B2CF9AE);
constexpr Guid kUserDefinedFormat = guid(0xD5CDD505, 0x2E9C, 0x101B, 0x939708002B2CF9AE);

enum class SetKind { kSummary, kDocument };

// The named properties, in the order meta prints them.
struct Known {
    const char *name;
    SetKind set;
    uint32_t id;
    Shown shown;
};
constexpr Known kKnown[] = {
    {"title", SetKind::kSummary, 2, Shown::kPlain},
    {"subject", SetKind::kSummary, 3, Shown::kPlain},
    {"author", SetKind::kSummary, 4, Shown::kPlain},
    {"keywords", SetKind::kSummary, 5, Shown::kPlain},
    {"comments", SetKind::kSummary, 6, Shown::kPlain},
    {"template", SetKind::kSummary, 7, Shown::kPlain},
    {"last_saved_by", SetKind::kSummary, 8, Shown::kPlain},
    {"revision_number", SetKind::kSummary, 9, Shown::kPlain},
    {"total_edit_time", SetKind::kSummary, 10, Shown::kDuration},
    {"last_printed", SetKind::kSummary, 11, Shown::kPlain},
    {"create_time", SetKind::kSummary, 12, Shown::kPlain},
    {"last_saved_time", SetKind::kSummary, 13, Shown::kPlain},
    {"num_pages", SetKind::kSummary, 14, Shown::kPlain},
    {"num_words", SetKind::kSummary, 15, Shown::kPlain},
    {"num_chars", SetKind::kSummary, 16, Shown::kPlain},
    {"thumbnail", SetKind::kSummary, 17, Shown::kSize},
    {"creating_application", SetKind::kSummary, 18, Shown::kPlain},
    {"security", SetKind::kSummary, 19, Shown::kPlain},
    {"codepage", SetKind::kSummary, 1, Shown::kCodePage},
    {"category", SetKind::kDocument, 2, Shown::kPlain},
    {"presentation_target", SetKind::kDocument, 3, Shown::kPlain},
    {"bytes", SetKind::kDocument, 4, Shown::kPlain},
    {"lines", SetKind::kDocument, 5, Shown::kPlain},
    {"paragraphs", SetKind::kDocument, 6, Shown::kPlain},
    {"slides", SetKind::kDocument, 7, Shown::kPlain},
    {"notes", SetKind::kDocument, 8, Shown::kPlain},
    {"hidden_slides", SetKind::kDocument, 9, Shown::kPlain},
    {"mm_clips", SetKind::kDocument, 10, Shown::kPlain},
    {"scale_crop", SetKind::kDocument, 11, Shown::kPlain},
    {"heading_pairs", SetKind::kDocument, 12, Shown::kPlain},
    {"titles_of_parts", SetKind::kDocument, 13, Shown::kPlain},
    {"manager", SetKind::kDocument, 14, Shown::kPlain},
    {"company", SetKind::kDocument, 15, Shown::kPlain},
    {"links_dirty", SetKind::kDocument, 16, Shown::kPlain},
    {"chars_with_spaces", SetKind::kDocument, 17, Shown::kPlain},
    {"shared_doc", SetKind::kDocument, 19, Shown::kPlain},
    {"hlinks_changed", SetKind::kDocument, 22, Shown::kPlain},
    {"version", SetKind::kDocument, 23, Shown::kPlain},
    {"codepage_doc", SetKind::kDocument, 1, Shown::kCodePage},
};

int fail(const std::string &message) {
    std::fprintf(stderr, "ka-cfb: %s\n", message.c_str());
    return 1;
}

// A section's dictionary by property id; the first entry for an id wins.
using Names = std::map<uint32_t, const std::string *>;
Names names_of(const Section &s) {
    Names names;
    for (const DictionaryEntry &e : s.dictionary)
        names.emplace(e.id, &e.name);
    return names;
}

OtherSection &other_for(Report &report, const Guid &formatId) {
    const std::string text = guid_text(formatId);
    const auto [at, added] = report.otherIndex.emplace(text, report.other.size());
    if (added)
        report.other.push_back({text, {}});
    return report.other[at->second];
}

// A property of the summary or document set: into its named field, or, when
// it has no name here, under its id among the other values.
void add_known(Report &report, SetKind kind, const Section &s, const Property &p) {
    for (NamedField &f : report.fields) {
        const Known &k = kKnown[&f - report.fields.data()];
        if (k.set == kind && k.id == p.id) {
            if (!f.present) {
                f.present = true;
                f.value = p.value;
            }
            return;
        }
    }
    other_for(report, s.formatId).values.add_first(std::to_string(p.id), p.value);
}

// A property of a section with a dictionary, or of an unknown one: under
// its dictionary name (user-defined ones among the user-defined values), or
// its id.
void add_named(Report &report, const Section &s, const Names &names, const Property &p) {
    const auto found = names.find(p.id);
    const std::string *name = found == names.end() ? nullptr : found->second;
    const bool user = s.formatId == kUserDefinedFormat && name;
    KeyedValues &values = user ? report.userDefined : other_for(report, s.formatId).values;
    values.add_renamed(name ? *name : std::to_string(p.id), p.value);
}

// The whole stream, read through tavRead; false when it cannot be read
// whole or is too large to be a property set.
bool read_whole(void *stream, std::vector<uint8_t> &out, std::string &error) {
    const int32_t size = tavSeek(stream, 0, TAV_SEEK_END);
    if (size < 0 || tavSeek(stream, 0, TAV_SEEK_SET) != 0) {
        error = "cannot be positioned";
        return false;
    }
    if (uint32_t(size) > kMaxStreamBytes) {
        error = std::to_string(size) + " bytes: larger than a property set is allowed to be";
        return false;
    }
    // Grown as bytes arrive, so a size the file cannot back costs nothing.
    out.clear();
    for (;;) {
        const size_t had = out.size();
        out.resize(had + kReadChunk);
        const int32_t got = tavRead(stream, out.data() + had, kReadChunk);
        out.resize(had + size_t(got > 0 ? got : 0));
        if (got == 0)
            break;
        if (got < 0 || out.size() > uint32_t(size))
            break;
    }
    if (out.size() != uint32_t(size)) {
        error = "the stream's data cannot be read whole: its sector chain is broken or the file is cut short";
        return false;
    }
    return true;
}

// Opens the stream at an escaped path below the root, or returns null with
// a message. The path's parts are looked up as cat looks them up.
Handle open_path(void *root, const char *path, std::string &error) {
    Lookup lookup;
    std::vector<StorageHandle> storages;
    void *parent = nullptr;
    const Child *c = nullptr;
    const uint64_t refused = ka::storage::memory_requests_refused();
    switch (walk_path(root, path, lookup, storages, parent, c)) {
    case PathWalk::kBadPath:
        error = std::string("bad stream path: ") + path;
        return nullptr;
    case PathWalk::kNoStorage:
        error = std::string("no storage ") + path;
        return nullptr;
    case PathWalk::kUnreadable:
        error = std::string(path) + ": " + unreadable_path(refused);
        return nullptr;
    case PathWalk::kWalked:
        break;
    }
    Handle stream(c && c->entry.type == ka::storage::kTypeStream ? ka::storage::open_stream_at(parent, c->sid)
                                                                 : nullptr);
    if (!stream)
        error = std::string("no stream ") + path;
    return stream;
}

// Reads, decodes and reports one stream.
bool report_stream(void *stream, const std::string &shown, Report &report, std::string &error) {
    std::vector<uint8_t> bytes;
    PropertySet set;
    std::string why;
    if (!read_whole(stream, bytes, why) || !decode_property_set(bytes, set, why)) {
        error = shown + ": " + why;
        return false;
    }
    add_to_report(report, set);
    return true;
}

int run(void *root, const char *file, const char *path, bool json) {
    Report report;
    std::string error;
    if (path) {
        auto stream = open_path(root, path, error);
        if (!stream)
            return fail(std::string(file) + ": " + error);
        if (!report_stream(stream.get(), path, report, error))
            return fail(std::string(file) + ": " + error);
    } else {
        // Looked up by their UTF-16 names, as PATH is: a stream that exists
        // but cannot be opened (memory ran out) must not pass for a missing
        // one, nor one the walk of the root did not reach.
        Lookup lookup;
        int found = 0;
        for (const std::u16string name : {kSummaryName, kDocumentName}) {
            bool whole;
            const Child *c = lookup.find(root, name, &whole);
            const bool isStream = c && c->entry.type == ka::storage::kTypeStream;
            if (!isStream && whole)
                continue;
            Handle stream(isStream ? ka::storage::open_stream_at(root, c->sid) : nullptr);
            if (!stream)
                return fail(std::string(file) + ": " + show_name(name) + ": cannot be opened");
            ++found;
            if (!report_stream(stream.get(), show_name(name), report, error))
                return fail(std::string(file) + ": " + error);
        }
        if (found == 0)
            return fail(std::string(file) + ": holds neither \\x05SummaryInformation nor "
                                            "\\x05DocumentSummaryInformation");
    }
    const std::string out = json ? report_json(report) : report_text(report);
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0 || std::ferror(stdout))
        return fail(std::string("write error: ") + std::strerror(errno));
    return 0;
}

} // namespace

void KeyedValues::add_renamed(const std::string &key, const Value &value) {
    std::string k = key;
    if (used_.count(k) != 0) {
        // Counting on from the last suffix given keeps many equal names cheap.
        int &n = nextSuffix_.try_emplace(key, 2).first->second;
        do
            k = key + "~" + std::to_string(n++);
        while (used_.count(k) != 0);
    }
    used_.insert(k);
    values_.push_back({k, value});
}

void KeyedValues::add_first(const std::string &key, const Value &value) {
    if (used_.insert(key).second)
        values_.push_back({key, value});
}

Report::Report() {
    fields.reserve(std::size(kKnown));
    for (const Known &k : kKnown)
        fields.push_back({k.name, k.shown, false, {}});
}

void add_to_report(Report &report, const PropertySet &set) {
    for (const Section &s : set.sections) {
        const bool summary = s.formatId == kSummaryFormat;
        const bool document = s.formatId == kDocumentFormat;
        const Names names = names_of(s);
        for (const Property &p : s.properties) {
            if (summary || document)
                add_known(report, summary ? SetKind::kSummary : SetKind::kDocument, s, p);
            else
                add_named(report, s, names, p);
        }
    }
}

int Meta(void *root, const char *file, const char *path, bool json) {
    try {
        return run(root, file, path, json);
    } catch (const std::bad_alloc &) {
        return fail(std::string(file) + ": out of memory");
    }
}

} // namespace ka::tools::cfb
