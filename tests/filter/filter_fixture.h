// Shared helpers of the filter tests: the support headers they all use
// (temporary folders, scoped environment variables and working directory,
// a setup record with a recording status callback, file reading) and the
// directory of the running test program, where the probe libraries are.
#ifndef KA_TESTS_FILTER_FIXTURE_H
#define KA_TESTS_FILTER_FIXTURE_H

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/status_recorder.h"

#include <filesystem>

namespace ka_test {

inline std::filesystem::path program_dir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

} // namespace ka_test

#endif
