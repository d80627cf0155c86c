/* A library that the pack tests preload into ka-cfb: it cuts one input file
 * short at a chosen moment of its reading, as another program truncating the
 * file while pack copies it would.
 *
 *   KA_CUT_FILE  the file, by the end of its path
 *   KA_CUT_AT    the first read of that file that would deliver the byte
 *                at this offset ...
 *   KA_CUT_TO    ... finds the file cut to this length (truncate), once
 *
 * Reads through read, pread and pread64 are watched; each goes on to the
 * real call afterwards. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int cut_done;

static void maybe_cut(int fd, off_t at, size_t n) {
    const char *name = getenv("KA_CUT_FILE");
    const char *from = getenv("KA_CUT_AT");
    const char *to = getenv("KA_CUT_TO");
    if (cut_done || !name || !from || !to || at < 0)
        return;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t got = readlink(link, path, sizeof path - 1);
    const size_t len = strlen(name);
    if (got <= 0 || (size_t)got < len)
        return;
    path[got] = 0;
    if (strcmp(path + got - len, name) != 0 || (long long)at + (long long)n <= atoll(from))
        return;
    cut_done = 1;
    if (truncate(path, atoll(to)) != 0)
        perror("cut_input: truncate");
}

typedef ssize_t (*read_fn)(int, void *, size_t);
typedef ssize_t (*pread_fn)(int, void *, size_t, off_t);

ssize_t read(int fd, void *buf, size_t n) {
    static read_fn real;
    if (!real)
        real = (read_fn)dlsym(RTLD_NEXT, "read");
    maybe_cut(fd, lseek(fd, 0, SEEK_CUR), n);
    return real(fd, buf, n);
}

ssize_t pread(int fd, void *buf, size_t n, off_t at) {
    static pread_fn real;
    if (!real)
        real = (pread_fn)dlsym(RTLD_NEXT, "pread");
    maybe_cut(fd, at, n);
    return real(fd, buf, n, at);
}

ssize_t pread64(int fd, void *buf, size_t n, off_t at) {
    static pread_fn real;
    if (!real)
        real = (pread_fn)dlsym(RTLD_NEXT, "pread64");
    maybe_cut(fd, at, n);
    return real(fd, buf, n, at);
}
