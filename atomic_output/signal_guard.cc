// Signals around output files: a scope that blocks them, and the removal of
// named temporaries when a signal ends the process.
//
// The table of guarded names is static and fixed, because the handler may
// read it at any moment and may not allocate or lock: a slot is claimed,
// filled, then marked live, and the handler removes only live names that
// this very process registered (a forked child that dies must not remove
// its parent's files).
#include "signal_guard.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

namespace atomic_output::detail {

namespace {

constexpr int kSlots = 32;
enum SlotState { kFree = 0, kFilling = 1, kLive = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    int dir_fd = -1;
    pid_t pid = 0;
    char name[NAME_MAX + 1] = {};
};
Slot g_slots[kSlots];

// The signals whose default action ends the process, other than the faults
// of the program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE), which belong to
// debuggers and sanitizers.
constexpr int kEnding[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM, SIGUSR1,
                           SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGABRT};

struct Saved {
    struct sigaction prev {};
    std::atomic<bool> spent{false}; // a one-shot handler of the program has run
    bool installed = false;
};
Saved g_saved[NSIG];

std::mutex g_mutex;
int g_live = 0;

bool is_function(const struct sigaction &a) { return a.sa_handler != SIG_DFL && a.sa_handler != SIG_IGN; }

void remove_guarded() {
    const pid_t me = getpid();
    for (Slot &s : g_slots)
        if (s.state.load() == kLive && s.pid == me)
            unlinkat(s.dir_fd, s.name, 0);
}

extern "C" void on_signal(int sig, siginfo_t *info, void *context) {
    Saved &saved = g_saved[sig];
    const struct sigaction &prev = saved.prev;
    if (is_function(prev) && !saved.spent.load()) {
        if (prev.sa_flags & SA_RESETHAND)
            saved.spent.store(true);
        if (prev.sa_flags & SA_SIGINFO)
            prev.sa_sigaction(sig, info, context);
        else
            prev.sa_handler(sig);
        return;
    }
    // The signal ends the process: the names go first, then the default
    // action, so that the process ends as the signal says.
    remove_guarded();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
}

void install() {
    for (int sig : kEnding) {
        Saved &saved = g_saved[sig];
        struct sigaction cur {};
        saved.installed = false;
        if (sigaction(sig, nullptr, &cur) != 0 || cur.sa_handler == SIG_IGN)
            continue;
        saved.prev = cur;
        saved.spent.store(false);
        struct sigaction ours {};
        ours.sa_sigaction = on_signal;
        ours.sa_flags = SA_SIGINFO;
        if (is_function(cur)) {
            // The program's handler runs as it asked: its mask, restarting
            // calls or not; only the one-shot reset is done here.
            ours.sa_flags |= cur.sa_flags & (SA_RESTART | SA_NODEFER | SA_ONSTACK);
            ours.sa_mask = cur.sa_mask;
        } else {
            sigfillset(&ours.sa_mask);
        }
        saved.installed = sigaction(sig, &ours, nullptr) == 0;
    }
}

void uninstall() {
    for (int sig : kEnding) {
        Saved &saved = g_saved[sig];
        if (!saved.installed)
            continue;
        saved.installed = false;
        struct sigaction cur {};
        // A program that set an action of its own meanwhile keeps it.
        if (sigaction(sig, nullptr, &cur) != 0 || !(cur.sa_flags & SA_SIGINFO) || cur.sa_sigaction != on_signal)
            continue;
        struct sigaction back = saved.prev;
        if (saved.spent.load()) {
            back = {};
            back.sa_handler = SIG_DFL;
            sigemptyset(&back.sa_mask);
        }
        sigaction(sig, &back, nullptr);
    }
}

} // namespace

SignalBlock::SignalBlock() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
}

SignalBlock::~SignalBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

int guard_name(int dir_fd, const std::string &name) {
    if (name.size() > NAME_MAX)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        Slot &s = g_slots[i];
        int expected = kFree;
        if (!s.state.compare_exchange_strong(expected, kFilling))
            continue;
        s.dir_fd = dir_fd;
        s.pid = getpid();
        std::memcpy(s.name, name.c_str(), name.size() + 1);
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (g_live++ == 0)
                install();
        }
        s.state.store(kLive);
        return i;
    }
    return -1;
}

void release_guard(int slot) {
    if (slot < 0 || slot >= kSlots)
        return;
    g_slots[slot].state.store(kFree);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_live == 0)
        uninstall();
}

std::string fresh_name(const std::string &base) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<unsigned> counter{0};
    unsigned char bytes[8];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No randomness to be had yet: the clock, the process and a count
        // still make a name that a retry can step past.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long mix =
            static_cast<unsigned long long>(now.tv_nsec) ^ (static_cast<unsigned long long>(now.tv_sec) << 30) ^
            (static_cast<unsigned long long>(getpid()) << 40) ^ (counter++ * 0x9E3779B97F4A7C15ull);
        for (unsigned char &b : bytes) {
            b = static_cast<unsigned char>(mix);
            mix = (mix >> 8) | (mix << 56);
            mix *= 0x100000001B3ull;
        }
    }
    constexpr size_t kRoom = NAME_MAX - 1 - 13; // "." + base + "." + 8 letters + ".tmp"
    std::string name = "." + base.substr(0, kRoom) + ".";
    for (unsigned char b : bytes)
        name += kLetters[b % (sizeof kLetters - 1)];
    return name + ".tmp";
}

} // namespace atomic_output::detail
