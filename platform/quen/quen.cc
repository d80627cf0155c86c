// The global option store of libquen.so. Options live for the life of the
// process; hosts set them before they use the libraries that read them. One
// lock guards the store: the stream layer reads option 67 in whichever
// thread opens a stream.
#include "quen.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>

namespace {

constexpr uint32_t kMaxValue = 64;

struct Option {
    std::array<unsigned char, kMaxValue> bytes{};
    uint32_t length = 0;
};

std::mutex &store_mutex() {
    static std::mutex m;
    return m;
}

std::map<int32_t, Option> &store() {
    static std::map<int32_t, Option> options;
    return options;
}

} // namespace

extern "C" int32_t UTGetGlobalOption(int32_t option, void *value, uint32_t *length, uint32_t size) {
    std::lock_guard lock(store_mutex());
    auto it = store().find(option);
    if (it == store().end())
        return 1;
    const Option &opt = it->second;
    uint32_t n = std::min(opt.length, size);
    if (value && n)
        std::memcpy(value, opt.bytes.data(), n);
    if (length)
        *length = n;
    return 0;
}

extern "C" int32_t UTSetGlobalOption(int32_t option, const void *value, uint32_t length) {
    std::lock_guard lock(store_mutex());
    if (!value) {
        store().erase(option);
        return 0;
    }
    if (length > kMaxValue)
        return 1;
    Option opt;
    std::memcpy(opt.bytes.data(), value, length);
    opt.length = length;
    store()[option] = opt;
    return 0;
}
