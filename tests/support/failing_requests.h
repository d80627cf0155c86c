// Running a program with one of its memory requests failing: the program
// runs with fail_malloc.c preloaded (a test target that uses this names the
// preloaded library's path in KA_FAIL_MALLOC_LIB), in a folder, its output
// and its standard error captured.
#ifndef KA_TEST_SUPPORT_FAILING_REQUESTS_H
#define KA_TEST_SUPPORT_FAILING_REQUESTS_H

#include "support/commands.h"
#include "support/files.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace ka_test {

// Whether a sanitizer's allocator takes the place of the preloaded one (the
// tests then have nothing to sweep).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedAllocator = true;
#else
inline constexpr bool kSanitizedAllocator = false;
#endif
#else
inline constexpr bool kSanitizedAllocator = false;
#endif

struct FailingRun {
    int status = -1; // the exit status; -1 when the program died of a signal
    std::string out; // its standard output
    std::string err; // its standard error
};

// Runs `command` (a program and its arguments, as the shell takes them) in
// `dir`; with fail > 0 its fail-th memory request fails. With `count`, the
// number of requests the run made is put there.
inline FailingRun run_failing_request(const std::filesystem::path &dir, const std::string &command, uint64_t fail,
                                      uint64_t *count = nullptr) {
    const std::filesystem::path counted = dir / "requests";
    const std::filesystem::path errors = dir / "stderr";
    std::string env = "LD_PRELOAD='" + std::string(KA_FAIL_MALLOC_LIB) + "' KA_FAIL_MALLOC=" + std::to_string(fail);
    if (count)
        env += " KA_COUNT_MALLOC='" + counted.string() + "'";
    FailingRun r;
    r.status =
        run_command("cd '" + dir.string() + "' && " + env + " " + command + " 2>'" + errors.string() + "'", &r.out);
    const std::vector<uint8_t> err = read_bytes(errors.string());
    r.err.assign(err.begin(), err.end());
    std::filesystem::remove(errors);
    if (count) {
        const std::vector<uint8_t> text = read_bytes(counted.string());
        *count = text.empty() ? 0 : std::stoull(std::string(text.begin(), text.end()));
        std::filesystem::remove(counted);
    }
    return r;
}

} // namespace ka_test

#endif
