// Escaping entry names for ka-cfb's output and parsing the paths users give.
#include "names.h"

#include <cstdio>

namespace ka::tools::cfb {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string escape_name(const std::string &name) {
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c >= 0x7F || c == '\\' || c == '/') {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string file_name_for(const std::string &name) {
    if (name.empty())
        return "\\x00";
    if (name == ".")
        return "\\x2E";
    if (name == "..")
        return "\\x2E\\x2E";
    return escape_name(name);
}

bool entry_name_for(const std::string &file_name, std::string &name) {
    name.clear();
    if (file_name == "\\x00")
        return true;
    for (size_t i = 0; i < file_name.size(); ++i) {
        if (file_name[i] == '\\' && i + 3 < file_name.size() && file_name[i + 1] == 'x') {
            const int hi = hex_value(file_name[i + 2]);
            const int lo = hex_value(file_name[i + 3]);
            if (hi >= 0 && lo >= 0) {
                const char c = static_cast<char>(hi * 16 + lo);
                if (c == '\0')
                    return false;
                name += c;
                i += 3;
                continue;
            }
        }
        name += file_name[i];
    }
    return true;
}

bool parse_path(const std::string &path, std::vector<std::string> &parts) {
    parts.clear();
    std::string current;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (current.empty())
                return false;
            parts.push_back(current);
            current.clear();
            continue;
        }
        if (path[i] == '\\' && i + 1 < path.size() && path[i + 1] == 'x') {
            if (i + 3 >= path.size())
                return false;
            const int hi = hex_value(path[i + 2]);
            const int lo = hex_value(path[i + 3]);
            if (hi < 0 || lo < 0)
                return false;
            current += static_cast<char>(hi * 16 + lo);
            i += 3;
            continue;
        }
        current += path[i];
    }
    return !parts.empty();
}

} // namespace ka::tools::cfb
