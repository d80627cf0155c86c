/* Everything a host needs to call libka_xbm2. */
#ifndef KA_XBM2_H
#define KA_XBM2_H

#include "types.h"
#include "compat.h"
#include "io.h"
#include "filter.h"
#include "xbm.h"
#include "storage.h"

#endif
