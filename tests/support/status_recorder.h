// A host's status callback for the tests: it records every call it receives
// (kind, code, the three numbers and the ten argument words) and answers
// through a function the test sets. SetupHost adds the setup record that
// the filter's session and status functions are handed, its HostBlock
// reaching the recorder.
#ifndef KA_TESTS_SUPPORT_STATUS_RECORDER_H
#define KA_TESTS_SUPPORT_STATUS_RECORDER_H

#include "ka_xbm2/filter.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ka_test {

// One call of the status callback; args holds the ten words when the call
// passed any (has_args), zeros otherwise.
struct StatusCall {
    int32_t kind;
    uint32_t code, a, b, c;
    bool has_args;
    std::array<intptr_t, 10> args;
    bool operator==(const StatusCall &) const = default;
};

// A call without its argument words, for the tests that compare only these.
struct StatusReport {
    int32_t kind;
    uint32_t code, a, b, c;
    bool operator==(const StatusReport &) const = default;
};

class StatusRecorder {
public:
    StatusRecorder() = default;
    // The block points at the recorder: it stays where it is.
    StatusRecorder(const StatusRecorder &) = delete;
    StatusRecorder &operator=(const StatusRecorder &) = delete;

    // Points the host block's callback and its data at this recorder.
    void attach(HostBlock &block) {
        block.lpStatusData = this;
        block.lpfnStatus = &StatusRecorder::callback;
    }

    static int32_t callback(void *data, int32_t kind, uint32_t code, uint32_t a, uint32_t b, uint32_t c,
                            intptr_t *args) {
        auto *self = static_cast<StatusRecorder *>(data);
        StatusCall call{kind, code, a, b, c, args != nullptr, {}};
        if (args)
            for (int i = 0; i < 10; ++i)
                call.args[i] = args[i];
        self->calls.push_back(call);
        return self->answer(self->calls.back());
    }

    std::vector<StatusReport> reports() const {
        std::vector<StatusReport> out;
        for (const StatusCall &c : calls)
            out.push_back({c.kind, c.code, c.a, c.b, c.c});
        return out;
    }
    // Codes of the error reports, in order.
    std::vector<uint32_t> errors() const {
        std::vector<uint32_t> out;
        for (const StatusCall &c : calls)
            if (c.kind == STATUS_ERROR)
                out.push_back(c.code);
        return out;
    }
    // Percentages of the progress reports (code 0), in order.
    std::vector<uint32_t> percents() const {
        std::vector<uint32_t> out;
        for (const StatusCall &c : calls)
            if (c.kind == STATUS_PROGRESS && c.code == 0)
                out.push_back(c.a);
        return out;
    }

    std::vector<StatusCall> calls;
    // The callback's answer to each call, once it is recorded.
    std::function<int32_t(const StatusCall &)> answer = [](const StatusCall &) { return 0; };
};

// A host as the filter's session and status functions see it: a setup
// record (progress range 100) whose HostBlock reaches the recorder.
struct SetupHost : StatusRecorder {
    HostBlock block{};
    InterpretStructure interpret{};
    std::unique_ptr<FilterSetup> setup = std::make_unique<FilterSetup>();

    SetupHost() {
        attach(block);
        setup->dwMagic = FILTER_SETUP_MAGIC;
        setup->lpHost = &block;
        setup->nProgressHigh = 100;
        setup->lpInterpret = &interpret;
    }
};

} // namespace ka_test

#endif
