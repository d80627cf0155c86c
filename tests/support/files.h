// Temporary folders and files for the tests, and whole-file reads and
// writes. Everything is made under $TMPDIR (or /tmp) with a name that tells
// which tests made it, and is removed when the object that made it goes.
#ifndef KA_TESTS_SUPPORT_FILES_H
#define KA_TESTS_SUPPORT_FILES_H

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ka_test {

// Where temporary things go: $TMPDIR when set, else /tmp.
inline std::filesystem::path temp_root() {
    const char *dir = std::getenv("TMPDIR");
    return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path("/tmp");
}

// Whole-file reads; a file that cannot be read gives nothing.
inline std::vector<uint8_t> read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline std::vector<std::string> read_lines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Writes the file whole (made or truncated); false when any of it failed.
template <typename Data> bool write_whole(const std::string &path, const Data &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    out.close();
    return !out.fail();
}

// A fresh folder, removed with all it holds when the object goes. path()
// is empty (and ok() false) when the folder could not be made.
class TempDir {
public:
    explicit TempDir(std::string_view tag = "ka-test") {
        std::string pattern = (temp_root() / (std::string(tag) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    bool ok() const { return !path_.empty(); }
    const std::filesystem::path &path() const { return path_; }
    // Removes the folder now, for the tests that check that it can be;
    // false when anything of it stayed.
    bool remove() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        const bool gone = !ec && !std::filesystem::exists(path_, ec);
        path_.clear();
        return gone;
    }
    // The path of a name inside the folder.
    std::string file(const std::string &name) const { return (path_ / name).string(); }
    // Writes a file of the folder and returns its path.
    template <typename Data> std::string write(const std::string &name, const Data &data) const {
        const std::string p = file(name);
        write_whole(p, data);
        return p;
    }
    // A file of one byte, for tests that only need a name to exist.
    std::string touch(const std::string &name) const { return write(name, std::string_view("x")); }

private:
    std::filesystem::path path_;
};

// Makes a fresh file holding data, its name ending in suffix, and returns
// its path; empty when the file could not be made or written whole. The
// caller removes it (TempFile does so itself).
template <typename Data>
std::string make_temp_file(const Data &data, const std::string &suffix = "", std::string_view tag = "ka-test") {
    std::string pattern = (temp_root() / (std::string(tag) + "-XXXXXX" + suffix)).string();
    const int fd = mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd < 0)
        return {};
    const char *p = reinterpret_cast<const char *>(data.data());
    size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            close(fd);
            unlink(pattern.c_str());
            return {};
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    close(fd);
    return pattern;
}

// A temporary file holding data, removed when the object goes.
class TempFile {
public:
    template <typename Data>
    explicit TempFile(const Data &data, const std::string &suffix = "", std::string_view tag = "ka-test")
        : path_(make_temp_file(data, suffix, tag)) {}
    ~TempFile() {
        if (!path_.empty())
            unlink(path_.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

} // namespace ka_test

#endif
