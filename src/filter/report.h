// The filter's own reports to its host, and the pure arithmetic of the
// progress percentage.
//
// The exported message, ask_yesno and tavgen_error are C variadics that
// always read ten argument words, which only an outside caller passing all
// ten can satisfy. The library's own reports carry the code alone, so they
// go through report_error, which hands the host ten zero words without
// touching a variadic argument list.
#ifndef KA_FILTER_REPORT_H
#define KA_FILTER_REPORT_H

#include "ka_xbm2/filter.h"

namespace ka::filter {

// Sends code to the host as an error report (kind 3) with ten zero argument
// words; returns 61 when the host answered non-zero, else 0.
uint32_t report_error(FilterSetup *setup, uint32_t code);

// Message class of a report code (the c argument of kinds 1 to 3).
uint32_t message_class(uint32_t code);

// Progress in percent for a stream position and a known input length.
// A length of 0 counts as done (100); an unknown length (0xFFFFFFFF, what a
// failed length query leaves) and a failed position (negative) give 0.
// Otherwise position x 100 / length, truncated, computed in 64 bits and
// held at INT32_MAX when the quotient does not fit.
int32_t percent_of(int32_t position, uint32_t length);

} // namespace ka::filter

#endif
