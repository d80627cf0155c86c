// The `meta FILE [PATH]` command of ka-cfb: the document properties that
// the property-set streams \x05SummaryInformation and
// \x05DocumentSummaryInformation hold (title, author, times, counts, the
// user-defined properties ...), by name, as text or as one JSON object.
#ifndef KA_CFB_META_H
#define KA_CFB_META_H

#include "property_set.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace ka::tools::cfb {

// How a named property is shown beyond its value's own form.
enum class Shown : uint8_t {
    kPlain,
    kDuration, // a FILETIME that counts 100 ns units: whole seconds
    kSize,     // clipboard data or a blob: its size in bytes
    kCodePage, // the number, and in text the code page's name
};

// A property of a known set under its name; `present` is false when the
// set has no such property.
struct NamedField {
    const char *name;
    Shown shown;
    bool present = false;
    Value value;
};

struct KeyedValue {
    std::string key;
    Value value;
};

// Values under keys that are unique among them, in the order added.
class KeyedValues {
public:
    const std::vector<KeyedValue> &values() const { return values_; }
    // Adds the value under `key`, or key~2, key~3 ... when it is taken.
    void add_renamed(const std::string &key, const Value &value);
    // Adds the value unless `key` is taken.
    void add_first(const std::string &key, const Value &value);

private:
    std::vector<KeyedValue> values_;
    std::set<std::string> used_;
    std::map<std::string, int> nextSuffix_;
};

// The properties of every section of unknown kind, and those of known
// sections that have no name here, under the section's format id.
struct OtherSection {
    std::string formatId; // guid_text form
    KeyedValues values;   // by decimal property id, or dictionary name
};

// What meta prints: the named fields in a fixed order, the user-defined
// properties under their dictionary names (a name met twice gets ~2, ~3 ...
// appended), then the rest.
struct Report {
    Report();
    std::vector<NamedField> fields;
    KeyedValues userDefined;
    std::vector<OtherSection> other;
    std::map<std::string, size_t> otherIndex; // format id to its place in `other`
};

// Adds the sections of one decoded set. A property already reported (the
// same name from an earlier set) keeps its first value.
void add_to_report(Report &report, const PropertySet &set);

// One "name: value" line per property present, in the report's order.
std::string report_text(const Report &report);

// One JSON object: every named field (null when missing), then
// "user_defined" and "other" objects; valid UTF-8 whatever the input held.
std::string report_json(const Report &report);

// Runs the command on an open root storage: the stream at `path` (escaped
// as ka-cfb's paths are), or with a null `path` both standard streams.
// Prints the report to standard output or a message to standard error, and
// returns the exit status: 0, or 1 when no such stream exists, it cannot be
// read whole, or it is no sound property set.
int Meta(void *root, const char *file, const char *path, bool json);

} // namespace ka::tools::cfb

#endif
