// The device, output and session slots: choosing the device, the output
// file's life from begin-output to device close, and closing the session.
//
// The output file is created at begin-output (so an unwritable place is
// found before any drawing) and put in place at device close, when
// everything went well; otherwise it is dropped. The trace device writes its
// collected lines at device close; the session close line is appended to
// the finished trace afterwards, through the file still open.
#include "velt2.h"

#include <cerrno>
#include <cstdio>
#include <utility>

namespace velt2 {

int32_t slot_open_device(void *p, const char *text1, const char *text2, int32_t zero, int64_t param, HostBlock *host) {
    // Memory running out opens nothing: the device's answer is then the
    // library's out-of-memory number.
    return guarded<int32_t>(p, int32_t{kErrNoMemory}, [&](Session *s) -> int32_t {
        const Injected inj = injected(s, GDSF_OPEN_DEVICE);
        int32_t result = 0;
        if (inj.forced) {
            result = inj.result; // an injected refusal opens nothing
        } else if (s->device_open) {
            result = kErrSequence;
        } else {
            std::string file = text1 ? text1 : "";
            const Device device = parse_device(text2, file);
            if (device == Device::none) {
                result = kErrBadDevice;
            } else if (file.empty()) {
                result = kErrFile;
            } else {
                s->file_name = std::move(file);
                s->device = device;
                s->device_open = true;
                s->failure = 0;
                s->pictures = 0;
                s->picture_written = false;
                s->stage = Stage::none;
                s->trace_committed = false;
                if (device != Device::trace)
                    s->trace.clear();
            }
        }
        apply(s, inj);
        // The device is open now; a line that cannot be kept fails its
        // output, which the session's error state then tells.
        note(s, [&] {
            return with_result("gdsfOpenDevice " + trace::text(text1) + " " + trace::text(text2) + " " +
                                   std::to_string(zero) + " " + std::to_string(param) + " " +
                                   (host ? "host=set" : "host=null"),
                               result);
        });
        return result;
    });
}

intptr_t slot_begin_output(void *p, const char *text) {
    return guarded<intptr_t>(p, 0, [&](Session *s) -> intptr_t {
        const Injected inj = injected(s, GDSF_BEGIN_OUTPUT);
        if (!s->device_open) {
            s->fail(kErrNoDevice);
        } else if (s->output_begun) {
            s->fail(kErrSequence);
        } else {
            s->output_begun = true;
            set_output_errno(0);
            if (text && *text)
                s->file_name = text;
            if (!s->file.create(s->file_name))
                s->fail_file(errno);
        }
        apply(s, inj);
        note(s, [&] { return "gdsfBeginOutput " + trace::text(text); });
        return 0;
    });
}

intptr_t slot_end_output(void *p) {
    return guarded<intptr_t>(p, 0, [&](Session *s) -> intptr_t {
        const Injected inj = injected(s, GDSF_END_OUTPUT);
        if (!s->output_begun) {
            s->fail(kErrNoDevice);
        } else if (s->stage == Stage::description || s->stage == Stage::body) {
            s->fail(kErrSequence); // the picture was never ended, so never written
        }
        s->output_begun = false;
        apply(s, inj);
        note(s, [&] { return std::string("gdsfEndOutput"); });
        return 0;
    });
}

// Nothing in here may stop half way, or the device would stay open with
// its temporary file: the trace lines are kept with note(), which fails the
// output rather than throwing, and the rest needs no memory.
int32_t slot_close_device(void *p) {
    return guarded<int32_t>(p, int32_t{kErrNoMemory}, [&](Session *s) -> int32_t {
        const Injected inj = injected(s, GDSF_CLOSE_DEVICE);
        if (!s->device_open) {
            apply(s, inj);
            const int32_t result = inj.forced ? inj.result : kErrNoDevice;
            note(s, [&] { return with_result("gdsfCloseDevice", result); });
            return result;
        }
        int32_t result = 0;
        if (inj.forced && inj.result != 0) {
            result = inj.result;
        } else if (s->failure != 0) {
            result = s->failure;
        } else if (s->file.is_open() && s->device != Device::trace && !s->picture_written) {
            // A PNG or PBM file needs a finished picture.
            result = s->stage == Stage::description || s->stage == Stage::body ? kErrSequence : kErrPicture;
        }
        // A trace that cannot take its last line is not written at all.
        if (s->device == Device::trace && !note(s, [&] { return with_result("gdsfCloseDevice", result); }) &&
            result == 0)
            result = kErrNoMemory;
        if (s->file.is_open()) {
            if (result != 0) {
                s->file.close();
            } else {
                const bool written = s->device != Device::trace || std::fwrite(s->trace.data(), 1, s->trace.size(),
                                                                               s->file.stream()) == s->trace.size();
                if (!written || !s->file.commit()) {
                    set_output_errno(errno);
                    s->file.close();
                    result = kErrFile;
                } else if (s->device == Device::trace)
                    s->trace_committed = true; // kept open for the session's last line
                else
                    s->file.close();
            }
        }
        apply(s, inj);
        if (s->device != Device::trace)
            note(s, [&] { return with_result("gdsfCloseDevice", result); });
        s->device_open = false;
        s->output_begun = false;
        s->device = Device::none;
        s->trace.clear();
        return result;
    });
}

// Closes whatever is still open (an unfinished output is dropped, never
// left behind) and ends the session; the pointer is dead afterwards. The
// closing line is formatted without the heap, so that nothing here can
// fail.
int32_t slot_close_session(void *p) {
    Session *s = find_session(p);
    if (!s)
        return 0;
    const Injected inj = injected(s, GDSF_CLOSE_SESSION);
    const int32_t result = inj.forced ? inj.result : 0;
    char line[48];
    const int n = std::snprintf(line, sizeof line, "gdsfCloseSession -> %d\n", static_cast<int>(result));
    if (s->log) {
        std::fputs(line, s->log);
        std::fflush(s->log);
    }
    if (s->trace_committed)
        s->file.append(line, static_cast<size_t>(n));
    s->file.close();
    close_session(s);
    return result;
}

intptr_t slot_set_host_texts(void *p, const char *t1, const char *t2, const char *t3) {
    return guarded<intptr_t>(p, 0, [&](Session *s) -> intptr_t {
        const Injected inj = injected(s, GDSF_SET_HOST_TEXTS);
        s->host_texts = {t1 ? t1 : "", t2 ? t2 : "", t3 ? t3 : ""};
        apply(s, inj);
        note(s, [&] { return "gdsfSetHostTexts " + trace::text(t1) + " " + trace::text(t2) + " " + trace::text(t3); });
        return 0;
    });
}

} // namespace velt2
