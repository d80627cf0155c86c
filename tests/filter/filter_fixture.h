// Shared helpers of the filter tests: temporary directories, scoped
// environment variables, a setup record with a recording status callback,
// and file reading.
#ifndef KA_TESTS_FILTER_FIXTURE_H
#define KA_TESTS_FILTER_FIXTURE_H

#include "ka_xbm2/filter.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ka::test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ka-filter-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }
    std::string touch(const std::string &name) const {
        const std::string p = file(name);
        std::ofstream(p) << "x";
        return p;
    }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) a variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char *name, std::optional<std::string> value) : name_(name) {
        if (const char *old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path &dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

// One call of the status callback.
struct StatusCall {
    int32_t kind;
    uint32_t code, a, b, c;
    bool has_args;
    std::array<intptr_t, 10> args;
    bool operator==(const StatusCall &) const = default;
};

// A host: a setup record whose HostBlock points at a recording callback
// that answers through a configurable function.
struct Host {
    HostBlock block{};
    InterpretStructure interpret{};
    std::vector<StatusCall> calls;
    std::function<int32_t(int32_t kind, uint32_t code)> answer = [](int32_t, uint32_t) { return 0; };
    std::unique_ptr<FilterSetup> setup = std::make_unique<FilterSetup>();

    Host() {
        block.lpStatusData = this;
        block.lpfnStatus = &Host::status;
        setup->dwMagic = FILTER_SETUP_MAGIC;
        setup->lpHost = &block;
        setup->nProgressHigh = 100;
        setup->lpInterpret = &interpret;
    }

    static int32_t status(void *data, int32_t kind, uint32_t code, uint32_t a, uint32_t b, uint32_t c,
                          intptr_t *args) {
        auto *host = static_cast<Host *>(data);
        StatusCall call{kind, code, a, b, c, args != nullptr, {}};
        if (args)
            for (int i = 0; i < 10; ++i)
                call.args[i] = args[i];
        host->calls.push_back(call);
        return host->answer(kind, code);
    }

    // Codes of the error reports (kind 3), in order.
    std::vector<uint32_t> errors() const {
        std::vector<uint32_t> out;
        for (const StatusCall &c : calls)
            if (c.kind == STATUS_ERROR)
                out.push_back(c.code);
        return out;
    }
};

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<std::string> read_lines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Directory of the running test program (where the probe libraries are).
inline std::filesystem::path program_dir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

} // namespace ka::test

#endif
