// A host for the import tests: loads a built libka_xbm2.so with dlopen,
// reaches it through fltLoadPointers and its entry table as a framework
// host does, and records what its status callback receives.
#ifndef KA_TESTS_SUPPORT_IMPORT_HOST_H
#define KA_TESTS_SUPPORT_IMPORT_HOST_H

#include "ka_xbm2/ka_xbm2.h"
#include "support/files.h"
#include "support/status_recorder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

namespace ka_test {

// What the host's status callback does: the shared recorder keeps every
// call; progress reports and stop confirmations are answered as told, and
// messages, questions and errors must come with argument words of zero.
struct StatusLog : StatusRecorder {
    int stop_after_reports = -1; // answer 1 to the n-th progress report (0-based)
    int confirm = 1;             // answer to the stop confirmation
    int progress_reports = 0;

    StatusLog() {
        answer = [this](const StatusCall &call) { return respond(call); };
    }
    int32_t respond(const StatusCall &call) {
        if (call.kind == 2 || call.kind == 3 || call.kind == 1) {
            for (int i = 0; call.has_args && i < 10; ++i) {
                EXPECT_EQ(call.args[i], 0) << "argument word " << i;
            }
        }
        if (call.kind == 0 && call.code == 0)
            return progress_reports++ == stop_after_reports ? 1 : 0;
        if (call.kind == 2 && call.code == 61)
            return confirm;
        return 0;
    }
};

// The library and its entries, loaded from a directory.
class Library {
public:
    explicit Library(const std::string &dir) {
        handle_ = dlopen((dir + "/libka_xbm2.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            return;
        auto load = reinterpret_cast<FltLoadPointersProc>(dlsym(handle_, "fltLoadPointers"));
        lib_.hLib = handle_;
        load(&lib_);
        alloc = reinterpret_cast<decltype(alloc)>(dlsym(handle_, "GlobalAlloc"));
        lock = reinterpret_cast<decltype(lock)>(dlsym(handle_, "GlobalLock"));
        free_block = reinterpret_cast<decltype(free_block)>(dlsym(handle_, "GlobalFree"));
    }
    ~Library() {
        if (handle_)
            dlclose(handle_);
    }
    bool ok() const { return handle_ != nullptr && lib_.nEntries == 8; }
    template <typename Fn> Fn entry(const char *name) const {
        for (int i = 0; i < lib_.nEntries; ++i)
            if (std::strcmp(lib_.lpEntries[i].lpszName, name) == 0)
                return reinterpret_cast<Fn>(lib_.lpEntries[i].lpEntry);
        return nullptr;
    }
    void *symbol(const char *name) const { return dlsym(handle_, name); }

    HGLOBAL (*alloc)(uint32_t, uint32_t) = nullptr;
    void *(*lock)(HGLOBAL) = nullptr;
    HGLOBAL (*free_block)(HGLOBAL) = nullptr;

private:
    void *handle_ = nullptr;
    SharedLib lib_{};
};

// One import through the entry table.
struct Import {
    const Library &lib;
    StatusLog status;
    HostBlock host{};
    InterpretStructure interp{};
    HGLOBAL setup = nullptr;

    explicit Import(const Library &l) : lib(l) {
        setup = lib.entry<HGLOBAL (*)()>("CreateSetup")();
        status.attach(host);
        interp.hSetup = setup;
        interp.lpHost = &host;
        interp.lpszHostText1 = "t1";
        interp.lpszHostText2 = "t2";
        interp.lpszHostText3 = "t3";
    }
    ~Import() { lib.entry<int32_t (*)(HGLOBAL)>("DestroySetup")(setup); }

    // Hands the host's memory block holding text (and an end marker).
    HGLOBAL give_block(const std::string &text) {
        HGLOBAL b = lib.alloc(0x42, static_cast<uint32_t>(text.size() + 1));
        char *d = static_cast<char *>(lib.lock(b));
        std::memcpy(d, text.data(), text.size());
        d[text.size()] = '\xff';
        host.hInputData = b;
        return b;
    }
    void set_host_io(TavHookProc hook, void *cookie) {
        lib.entry<int32_t (*)(HGLOBAL, uint32_t, uint32_t, void *, void *, int32_t)>("EscapeSetup")(
            setup, 81, 8, reinterpret_cast<void *>(hook), nullptr, 0);
        interp.lpHostStream = cookie;
    }
    uint32_t run(const std::string &input, const std::string &out = "out.trace", const std::string &device = "") {
        auto fn = lib.entry<uint32_t (*)(intptr_t, const char *, const char *, const char *, InterpretStructure *)>(
            "ImportFile");
        return fn(0, device.c_str(), out.c_str(), input.c_str(), &interp);
    }
};

// A fresh file holding text; the caller removes it.
inline std::string write_temp(const std::string &text, const std::string &suffix = ".xbm") {
    return make_temp_file(text, suffix, "ka_xbm_import");
}

} // namespace ka_test

#endif
