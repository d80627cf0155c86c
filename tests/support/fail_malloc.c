/* Preloaded into a program by the tests that run it out of memory: one
 * request for memory fails, as on a machine whose memory has run out.
 *
 *   KA_FAIL_MALLOC   n: the nth call of malloc, calloc or realloc, counted
 *                    from the program's start, returns null (errno ENOMEM);
 *                    every other call is the C library's own
 *   KA_COUNT_MALLOC  a file that is given the number of calls made, at exit
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);

static unsigned long long calls, failing;
static int armed = -1;

static int fails_now(void) {
    if (armed < 0) {
        const char *n = getenv("KA_FAIL_MALLOC");
        failing = n ? strtoull(n, NULL, 10) : 0;
        armed = failing != 0;
    }
    ++calls;
    if (armed && calls == failing) {
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

void *malloc(size_t n) { return fails_now() ? NULL : __libc_malloc(n); }
void *calloc(size_t count, size_t n) { return fails_now() ? NULL : __libc_calloc(count, n); }
void *realloc(void *p, size_t n) { return fails_now() ? NULL : __libc_realloc(p, n); }

__attribute__((destructor)) static void report(void) {
    const char *path = getenv("KA_COUNT_MALLOC");
    if (!path)
        return;
    char text[32];
    const int len = snprintf(text, sizeof text, "%llu\n", calls);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        if (write(fd, text, (size_t)len) < 0) {
        }
        close(fd);
    }
}
