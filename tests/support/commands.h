// Shell commands run from the tests: peers that read or write the files
// under test, and the project's own tools as a user runs them.
#ifndef KA_TESTS_SUPPORT_COMMANDS_H
#define KA_TESTS_SUPPORT_COMMANDS_H

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace ka_test {

// Runs cmd through the shell and returns its exit status (-1 when it could
// not be started or did not exit); out, when given, receives all it wrote
// on standard output.
inline int run_command(const std::string &cmd, std::string *out = nullptr) {
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    const int status = pclose(p);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the shell finds a program of that name.
inline bool have_command(const std::string &name) {
    return run_command("command -v " + name + " >/dev/null 2>&1") == 0;
}

} // namespace ka_test

#endif
