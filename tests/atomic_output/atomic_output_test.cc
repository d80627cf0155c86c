// Output files that are whole or not there: a new name and a replaced file
// show nothing of the new contents before commit, and nothing beside them
// after commit or discard; links are followed and stay; a replaced file
// keeps its mode (and owner, for root); FIFOs, devices and /proc links are
// written as they stand and never removed; failures leave the old file.
// Every case runs with the unnamed temporary file and with the named one
// that stands in where the file system has none, whose removal on ending
// signals is checked in forked children.
#include "atomic_output/atomic_output.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using atomic_output::Output;

std::string read_file(const std::string &path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return "<missing>";
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

void write_file(const std::string &path, const std::string &text, mode_t mode = 0644) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

bool put(const Output &out, const std::string &text) {
    return ::write(out.fd(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

enum class Kind { unnamed, named };

class AtomicOutput : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok());
        dir_ = tmp_.path().string();
        atomic_output::use_named_temporaries(GetParam() == Kind::named);
    }
    void TearDown() override {
        atomic_output::use_named_temporaries(false);
        ASSERT_TRUE(tmp_.remove()) << dir_;
    }
    std::string at(const std::string &name) const { return dir_ + "/" + name; }
    // The names in the folder (or a folder below it), sorted.
    std::vector<std::string> names(const std::string &sub = "") const {
        std::vector<std::string> out;
        DIR *d = ::opendir(sub.empty() ? dir_.c_str() : at(sub).c_str());
        while (dirent *e = d ? ::readdir(d) : nullptr)
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.push_back(e->d_name);
        if (d)
            ::closedir(d);
        std::sort(out.begin(), out.end());
        return out;
    }
    using Names = std::vector<std::string>;
    ka_test::TempDir tmp_{"atomic_output"};
    std::string dir_;
};

INSTANTIATE_TEST_SUITE_P(Temporaries, AtomicOutput, ::testing::Values(Kind::unnamed, Kind::named),
                         [](const auto &info) { return info.param == Kind::unnamed ? "Unnamed" : "Named"; });

TEST_P(AtomicOutput, NewNameAppearsWholeAtCommitWithTheUmasksMode) {
    const mode_t old_mask = ::umask(027);
    Output out;
    ASSERT_TRUE(out.open(at("new.bin")));
    ::umask(old_mask);
    EXPECT_FALSE(out.direct());
    ASSERT_TRUE(put(out, "whole"));
    EXPECT_EQ(read_file(at("new.bin")), "<missing>");
    ASSERT_TRUE(out.commit());
    ASSERT_TRUE(out.close());
    EXPECT_EQ(read_file(at("new.bin")), "whole");
    EXPECT_EQ(names(), Names{"new.bin"});
    struct stat st {};
    ASSERT_EQ(::stat(at("new.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Replacing through links of every kind: the target gets the contents and
// keeps its mode, the links stay links.
TEST_P(AtomicOutput, ReplacesTheTargetOfLinksKeepingItsMode) {
    ASSERT_EQ(::mkdir(at("sub").c_str(), 0755), 0);
    write_file(at("sub/target"), "old", 0604);
    ASSERT_EQ(::symlink("sub/target", at("relative").c_str()), 0);
    ASSERT_EQ(::symlink(at("relative").c_str(), at("absolute").c_str()), 0);
    ASSERT_EQ(::symlink("../absolute", at("sub/back").c_str()), 0);
    for (const char *name : {"sub/target", "relative", "absolute", "sub/back"}) {
        SCOPED_TRACE(name);
        struct stat before {};
        ASSERT_EQ(::stat(at("sub/target").c_str(), &before), 0);
        Output out;
        ASSERT_TRUE(out.open(at(name)));
        EXPECT_EQ(out.target(), at("sub/target"));
        ASSERT_TRUE(put(out, std::string("new through ") + name));
        EXPECT_NE(read_file(at("sub/target")), std::string("new through ") + name);
        ASSERT_TRUE(out.commit());
        EXPECT_EQ(read_file(at("sub/target")), std::string("new through ") + name);
        struct stat after {};
        ASSERT_EQ(::stat(at("sub/target").c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, 0604u);
        EXPECT_NE(after.st_ino, before.st_ino); // replaced, not written over
    }
    EXPECT_EQ(names(), (Names{"absolute", "relative", "sub"}));
    EXPECT_EQ(names("sub"), (Names{"back", "target"}));
    struct stat link {};
    ASSERT_EQ(::lstat(at("relative").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
}

TEST_P(AtomicOutput, DanglingLinkGetsItsTargetMade) {
    ASSERT_EQ(::symlink("made", at("dangling").c_str()), 0);
    Output out;
    ASSERT_TRUE(out.open(at("dangling")));
    ASSERT_TRUE(put(out, "x") && out.commit() && out.close());
    EXPECT_EQ(read_file(at("made")), "x");
    EXPECT_EQ(names(), (Names{"dangling", "made"}));
}

// Whatever ends an output before commit leaves the old file, or no file.
TEST_P(AtomicOutput, DiscardLeavesTheOldFileOrNone) {
    write_file(at("old"), "old");
    {
        Output out;
        ASSERT_TRUE(out.open(at("old")));
        ASSERT_TRUE(put(out, "new"));
        out.discard();
        Output gone;
        ASSERT_TRUE(gone.open(at("never")));
        ASSERT_TRUE(put(gone, "new"));
    } // `gone` is discarded here
    EXPECT_EQ(read_file(at("old")), "old");
    EXPECT_EQ(names(), Names{"old"});
}

// A commit that cannot put the file in place (the target became a folder
// meanwhile) fails with nothing left beside it.
TEST_P(AtomicOutput, FailedCommitLeavesNothingBeside) {
    write_file(at("t"), "old");
    Output out;
    ASSERT_TRUE(out.open(at("t")));
    ASSERT_TRUE(put(out, "new"));
    ASSERT_EQ(::unlink(at("t").c_str()), 0);
    ASSERT_EQ(::mkdir(at("t").c_str(), 0755), 0);
    write_file(at("t/inside"), "keeps the folder full");
    errno = 0;
    EXPECT_FALSE(out.commit());
    EXPECT_NE(errno, 0);
    EXPECT_FALSE(out.is_open());
    EXPECT_EQ(names(), Names{"t"});
}

TEST_P(AtomicOutput, RefusesWhatCannotBeAFile) {
    ASSERT_EQ(::mkdir(at("folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("loop", at("loop").c_str()), 0);
    ASSERT_EQ(::symlink("folder", at("to-folder").c_str()), 0);
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {"", ENOENT},
        {at("folder"), EISDIR},
        {at("to-folder"), EISDIR},
        {at("folder/"), EISDIR},
        {at("missing/x"), ENOENT},
        {at("loop"), ELOOP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Output out;
        errno = 0;
        EXPECT_FALSE(out.open(c.path));
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(atomic_output::check_writable(c.path), c.error);
    }
    EXPECT_EQ(atomic_output::check_writable(at("folder/new")), 0);
    EXPECT_EQ(atomic_output::check_writable("/dev/null"), 0);
    EXPECT_EQ(names(), (Names{"folder", "loop", "to-folder"}));
}

// A FIFO is written as it stands: the reader gets what was written, and
// neither commit nor discard replaces or removes it.
TEST_P(AtomicOutput, FifoIsWrittenStraightAndKept) {
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
    for (bool commit : {true, false}) {
        std::string got;
        std::thread reader([&] { got = read_file(at("fifo")); });
        Output out;
        ASSERT_TRUE(out.open(at("fifo")));
        EXPECT_TRUE(out.direct());
        ASSERT_TRUE(put(out, "through the pipe"));
        if (commit) {
            EXPECT_TRUE(out.commit());
        }
        EXPECT_TRUE(out.close());
        reader.join();
        EXPECT_EQ(got, "through the pipe");
        struct stat st {};
        ASSERT_EQ(::lstat(at("fifo").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
    EXPECT_EQ(names(), Names{"fifo"});
}

TEST_P(AtomicOutput, DevicesAndProcLinksAreWrittenStraight) {
    Output null;
    ASSERT_TRUE(null.open("/dev/null"));
    EXPECT_TRUE(null.direct());
    EXPECT_TRUE(put(null, "gone") && null.commit() && null.close());

    Output full;
    ASSERT_TRUE(full.open("/dev/full"));
    EXPECT_FALSE(put(full, "no room"));
    full.discard();
    struct stat st {};
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // A file the process holds open, named through /proc, is emptied and
    // written through that name, not replaced.
    write_file(at("held"), "a longer old text");
    const int held = ::open(at("held").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    Output proc;
    ASSERT_TRUE(proc.open("/proc/self/fd/" + std::to_string(held)));
    EXPECT_TRUE(proc.direct());
    ASSERT_TRUE(put(proc, "new") && proc.commit() && proc.close());
    struct stat by_fd {
    }, by_name{};
    ASSERT_EQ(::fstat(held, &by_fd), 0);
    ASSERT_EQ(::stat(at("held").c_str(), &by_name), 0);
    EXPECT_EQ(by_fd.st_ino, by_name.st_ino);
    EXPECT_EQ(read_file(at("held")), "new");
    ::close(held);
    EXPECT_EQ(names(), Names{"held"});
}

TEST_P(AtomicOutput, ReplacedFileKeepsItsOwner) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file another owner";
    write_file(at("owned"), "old", 0640);
    ASSERT_EQ(::chown(at("owned").c_str(), 1234, 5678), 0);
    Output out;
    ASSERT_TRUE(out.open(at("owned")));
    ASSERT_TRUE(put(out, "new") && out.commit() && out.close());
    struct stat st {};
    ASSERT_EQ(::stat(at("owned").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The named stand-in is a real file beside the target until commit, and is
// removed when a signal ends the process: at once for a signal at its
// default action; after the program's own one-shot handler has had the
// first one; never by a forked child that dies.
class NamedTemporary : public AtomicOutput {};
INSTANTIATE_TEST_SUITE_P(Fallback, NamedTemporary, ::testing::Values(Kind::named),
                         [](const auto &) { return "Named"; });

volatile sig_atomic_t g_caught = 0;
extern "C" void count_signal(int) { g_caught = g_caught + 1; }

TEST_P(NamedTemporary, StandsBesideTheTargetUntilCommit) {
    write_file(at("t"), "old");
    Output out;
    ASSERT_TRUE(out.open(at("t")));
    const Names during = names();
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(during[0].rfind(".t.", 0), 0u);
    ASSERT_TRUE(put(out, "new") && out.commit() && out.close());
    EXPECT_EQ(names(), Names{"t"});
    EXPECT_EQ(read_file(at("t")), "new");
}

TEST_P(NamedTemporary, EndingSignalsRemoveIt) {
    struct Case {
        const char *what;
        int sig;
        bool one_shot_handler; // the program's SA_RESETHAND handler takes the first signal
    };
    const Case cases[] = {
        {"SIGTERM at its default", SIGTERM, false},
        {"SIGUSR1 at its default", SIGUSR1, false},
        {"SIGINT twice past a one-shot handler", SIGINT, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(at("t"), "old");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.one_shot_handler) {
                struct sigaction sa {};
                sa.sa_handler = count_signal;
                sa.sa_flags = SA_RESETHAND;
                sigemptyset(&sa.sa_mask);
                sigaction(c.sig, &sa, nullptr);
            }
            Output out;
            if (!out.open(at("t")) || !put(out, "partial"))
                _exit(2);
            if (c.one_shot_handler) {
                ::raise(c.sig);
                if (g_caught != 1 || names().size() != 2)
                    _exit(3); // the program's handler ran, the file stayed
            }
            ::raise(c.sig);
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.sig);
        EXPECT_EQ(names(), Names{"t"});
        EXPECT_EQ(read_file(at("t")), "old");
    }
}

// After the output, the program's own actions are back: its handler, or the
// default once its one-shot handler was spent.
TEST_P(NamedTemporary, ProgramsActionsAreBackAfterwards) {
    struct sigaction sa {};
    sa.sa_handler = count_signal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    struct sigaction int_before {
    }, term_before{};
    ASSERT_EQ(sigaction(SIGINT, &sa, &int_before), 0);
    sigaction(SIGTERM, nullptr, &term_before);
    g_caught = 0;
    {
        Output out;
        ASSERT_TRUE(out.open(at("t")));
        ::raise(SIGINT);
        EXPECT_EQ(g_caught, 1);
        ASSERT_TRUE(out.commit());
    }
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, term_before.sa_handler);
    ASSERT_EQ(sigaction(SIGINT, &sa, nullptr), 0);
    {
        Output out;
        ASSERT_TRUE(out.open(at("u")));
    }
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, count_signal);
    sigaction(SIGINT, &int_before, nullptr);
}

TEST_P(NamedTemporary, ForkedChildThatDiesLeavesItToTheParent) {
    Output out;
    ASSERT_TRUE(out.open(at("t")));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::raise(SIGTERM);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(names().size(), 1u);
    ASSERT_TRUE(put(out, "mine") && out.commit() && out.close());
    EXPECT_EQ(names(), Names{"t"});
}

} // namespace
