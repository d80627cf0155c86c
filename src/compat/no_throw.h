// The last guard of the C boundary. An exported function whose work uses the
// standard containers calls that work through no_throw, so that memory
// running out inside a container (std::bad_alloc) becomes the function's
// failure value instead of ending the host. The work itself must hold what
// it makes in owners that release it on the way out (or catch closer to the
// allocation, where it knows what to undo); no_throw only stops the unwind.
#ifndef KA_COMPAT_NO_THROW_H
#define KA_COMPAT_NO_THROW_H

#include <utility>

namespace ka {

template <typename R, typename Work> R no_throw(R failure, Work &&work) noexcept {
    try {
        return std::forward<Work>(work)();
    } catch (...) {
        return failure;
    }
}

// For work without a result.
template <typename Work> void no_throw_void(Work &&work) noexcept {
    try {
        std::forward<Work>(work)();
    } catch (...) {
    }
}

} // namespace ka

#endif
