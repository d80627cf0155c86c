/*
 * libquen.so, the framework's utility library: a process-wide store of
 * global options, each a value of up to 64 bytes under a 32-bit number.
 * Option 67 holds the address of a host I/O provider's open function.
 * Options may be set and read from any thread at once: a read returns a
 * value whole, as it was before or after a concurrent change.
 */
#ifndef KA_QUEN_H
#define KA_QUEN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the option's value into value (at most size bytes), stores its
 * length in *length and returns 0; non-zero when the option is not set. */
__attribute__((visibility("default"))) int32_t UTGetGlobalOption(int32_t option, void *value, uint32_t *length,
                                                                 uint32_t size);
/* Sets the option to length bytes of value (at most 64); a null value clears
 * it. Returns 0, or non-zero when the value does not fit. */
__attribute__((visibility("default"))) int32_t UTSetGlobalOption(int32_t option, const void *value, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
