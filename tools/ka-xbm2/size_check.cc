// ka-xbm2's reading of an XBM header's size lines, to tell the user why a
// picture has no raster.
#include "size_check.h"

#include "ka_xbm2/xbm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace ka::tools::xbm2 {

namespace {

constexpr size_t kMaxToken = 39;

bool is_separator(int c) { return c == ' ' || c == '\r' || c == '\n' || std::strchr(",=[]{}", c) != nullptr; }

// The next token into t; false when the input ended before any character.
// A token is cut after 39 characters; the next one begins with the 40th.
bool next_token(const std::function<int()> &next_byte, std::string &t) {
    t.clear();
    for (int c; (c = next_byte()) != -1;) {
        if (c == 0 || !is_separator(c)) {
            t += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
            if (t.size() == kMaxToken)
                return true;
        } else if (!t.empty()) {
            return true;
        }
    }
    return !t.empty();
}

// Keyword tests see a token as the filter does, up to a NUL byte in it.
bool contains(const std::string &t, const char *keyword) { return std::strstr(t.c_str(), keyword) != nullptr; }

std::string check(const char *what, bool found, const std::string &written) {
    if (!found)
        return std::string("no ") + what + " found";
    const long v = std::strtol(written.c_str(), nullptr, 10);
    if (v < 1 || v > XBM_MAX_SIZE)
        return std::string(what) + " " + written + " is outside 1 to 32767";
    return "";
}

} // namespace

std::string size_problem(const std::function<int()> &next_byte) {
    bool width_found = false, height_found = false;
    std::string width, height, t;
    for (;;) {
        bool more = next_token(next_byte, t);
        // As in the filter, a value token becomes the current token: the
        // later keyword tests look at it.
        if (contains(t, "_width")) {
            more = next_token(next_byte, t);
            width = t;
            width_found = true;
        }
        if (contains(t, "_height")) {
            more = next_token(next_byte, t);
            height = t;
            height_found = true;
        }
        for (const char *hot : {"_x_hot", "_y_hot"})
            if (contains(t, hot))
                more = next_token(next_byte, t);
        if (!more || contains(t, "static"))
            break;
    }
    if (!width_found && !height_found)
        return "";
    if (std::string why = check("width", width_found, width); !why.empty())
        return why;
    return check("height", height_found, height);
}

std::string size_problem_of_file(const std::string &path) {
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f)
        return "";
    FILE *fp = f.get();
    return size_problem([fp] { return std::getc(fp); });
}

} // namespace ka::tools::xbm2
