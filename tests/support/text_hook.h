// A host I/O routine over a text held in memory, for the tests that hand
// the filter its input through the host's routine rather than a file or a
// block.
#ifndef KA_TESTS_SUPPORT_TEXT_HOOK_H
#define KA_TESTS_SUPPORT_TEXT_HOOK_H

#include "ka_xbm2/io.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace ka_test {

// The cookie is the TextHook itself: the open answers with it, reads copy
// from text at pos, seeks move pos from the start, pos or end (origin 0, 1,
// 2) and every other operation answers 0. Each call is logged in calls as
// "OP:COUNT ".
struct TextHook {
    std::string text;
    int32_t pos = 0;
    std::string calls;

    explicit TextHook(std::string t) : text(std::move(t)) {}

    static intptr_t hook(void *c, int32_t op, void *arg, int32_t count) {
        TextHook *k = static_cast<TextHook *>(c);
        k->calls += std::to_string(op) + ":" + std::to_string(count) + " ";
        if (op == TAV_HOOK_OPEN)
            return reinterpret_cast<intptr_t>(c);
        if (op == TAV_HOOK_READ) {
            const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(k->text.size()) - k->pos);
            std::memcpy(arg, k->text.data() + k->pos, static_cast<size_t>(n));
            k->pos += n;
            return n;
        }
        if (op == TAV_HOOK_SEEK) {
            k->pos = (count == 0   ? 0
                      : count == 1 ? k->pos
                                   : static_cast<int32_t>(k->text.size())) +
                     *static_cast<int32_t *>(arg);
            return k->pos;
        }
        return 0;
    }
};

} // namespace ka_test

#endif
