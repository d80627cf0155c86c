// Choosing the device from the device texts, and reading the test-only
// error injections from their environment variable.
#include "velt2.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace velt2 {
namespace {

Device device_named(const char *name) {
    if (strcasecmp(name, "png") == 0)
        return Device::png;
    if (strcasecmp(name, "pbm") == 0)
        return Device::pbm;
    if (strcasecmp(name, "trace") == 0)
        return Device::trace;
    return Device::none;
}

// Reads a decimal at p into value; false when there is none or it does
// not fit the range.
bool read_number(const char *&p, long lo, long hi, long &value) {
    char *end = nullptr;
    value = std::strtol(p, &end, 10);
    if (end == p || value < lo || value > hi)
        return false;
    p = end;
    return true;
}

} // namespace

Device parse_device(const char *text2, const std::string &file) {
    if (text2 && *text2)
        return device_named(text2);
    const size_t slash = file.rfind('/');
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return Device::none;
    return device_named(file.c_str() + dot + 1);
}

// Grammar, items separated by ",":
//   <slot>:pending=<number>[/<qualifier>][@<n>]  leave that error pending
//   <slot>:return=<number>[@<n>]                 make the slot return it
// @<n> fires on the n-th call of the slot only; without it, on every call.
// A malformed item is ignored.
std::vector<Injection> parse_injections(const char *spec) {
    std::vector<Injection> out;
    const char *p = spec;
    while (*p) {
        Injection inj;
        long v = 0;
        bool ok = read_number(p, 0, 100000, v) && *p == ':';
        inj.slot = static_cast<int32_t>(v);
        if (ok) {
            ++p;
            if (std::strncmp(p, "pending=", 8) == 0) {
                p += 8;
            } else if (std::strncmp(p, "return=", 7) == 0) {
                p += 7;
                inj.as_result = true;
            } else {
                ok = false;
            }
        }
        ok = ok && read_number(p, -32768, 32767, v);
        inj.number = static_cast<int16_t>(v);
        if (ok && *p == '/') {
            ++p;
            ok = read_number(p, -32768, 32767, v);
            inj.qualifier = static_cast<int16_t>(v);
        }
        if (ok && *p == '@') {
            ++p;
            ok = read_number(p, 1, 1L << 30, v);
            inj.nth = static_cast<int32_t>(v);
        }
        ok = ok && (*p == ',' || *p == '\0');
        if (ok)
            out.push_back(inj);
        while (*p && *p != ',')
            ++p;
        if (*p == ',')
            ++p;
    }
    return out;
}

Injected injected(Session *s, int32_t slot) {
    Injected out;
    for (Injection &inj : s->injections) {
        if (inj.slot != slot)
            continue;
        ++inj.calls;
        if (inj.nth != 0 && inj.calls != inj.nth)
            continue;
        if (inj.as_result) {
            out.forced = true;
            out.result = inj.number;
        } else if (!out.pending) {
            out.pending = true;
            out.number = inj.number;
            out.qualifier = inj.qualifier;
        }
    }
    return out;
}

void apply(Session *s, const Injected &inj) {
    if (inj.pending)
        s->raise(inj.number, inj.qualifier);
}

} // namespace velt2
