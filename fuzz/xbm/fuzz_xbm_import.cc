// Fuzz target: a whole import from memory input through the entry points,
// drawn through the null output library (found along LD_LIBRARY_PATH, which
// this target points at the library's directory). A status callback asks
// to stop at a row chosen by the input's first byte.
#include "fuzz_input.h"

#include "ka_xbm2/filter.h"
#include "ka_xbm2/xbm.h"

#include <cstdlib>

namespace {

struct Host {
    uint32_t stop_at = 0;
    uint32_t reports = 0;
    static int32_t status(void *data, int32_t kind, uint32_t code, uint32_t, uint32_t, uint32_t, intptr_t *) {
        Host *h = static_cast<Host *>(data);
        if (kind == 0 && code == 0)
            return ++h->reports == h->stop_at ? 1 : 0;
        return kind == 2 && code == 61 ? 1 : 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setenv("LD_LIBRARY_PATH", KA_NULL_OUTPUT_DIR, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ka_fuzz::InputBlock block(data, size);
    if (block.handle() == nullptr)
        return 0;
    Host host;
    host.stop_at = size ? data[0] % 8 : 0;
    HostBlock hb{};
    hb.lpStatusData = &host;
    hb.lpfnStatus = &Host::status;
    hb.hInputData = block.handle();
    HGLOBAL setup = xCreateSetup();
    InterpretStructure is{};
    is.hSetup = setup;
    is.lpHost = &hb;
    const uint32_t r = ImportFile(0, "", "out", "", &is);
    if (r != 0 && r != 61 && r != 27)
        std::abort();
    xDestroySetup(setup);
    return 0;
}
