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
 * real call afterwards.
 *
 * It also makes the listing of one folder fail part of the way, as a
 * folder on a failing disk or a lost network share would:
 *
 *   KA_FAIL_LIST  the folder, by the end of its path: its readdir (or
 *                 readdir64) after the first two entries gives null with
 *                 errno EIO */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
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

/* Whether the folder open as d is KA_FAIL_LIST and has given its first two
 * entries already. errno is left as it was: the caller tells the listing's
 * end by it. */
static int listing_fails(DIR *d) {
    static int given;
    const char *name = getenv("KA_FAIL_LIST");
    if (!name)
        return 0;
    const int saved = errno;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd(d));
    const ssize_t got = readlink(link, path, sizeof path - 1);
    errno = saved;
    const size_t len = strlen(name);
    if (got <= 0 || (size_t)got < len)
        return 0;
    path[got] = 0;
    return strcmp(path + got - len, name) == 0 && given++ >= 2;
}

typedef struct dirent *(*readdir_fn)(DIR *);
typedef struct dirent64 *(*readdir64_fn)(DIR *);

struct dirent *readdir(DIR *d) {
    static readdir_fn real;
    if (!real)
        real = (readdir_fn)dlsym(RTLD_NEXT, "readdir");
    if (listing_fails(d)) {
        errno = EIO;
        return NULL;
    }
    return real(d);
}

struct dirent64 *readdir64(DIR *d) {
    static readdir64_fn real;
    if (!real)
        real = (readdir64_fn)dlsym(RTLD_NEXT, "readdir64");
    if (listing_fails(d)) {
        errno = EIO;
        return NULL;
    }
    return real(d);
}
