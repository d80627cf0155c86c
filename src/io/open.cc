// Opening streams: tavOpen and its routes (provider, hook, caller's stdio
// stream, memory block, named file), the delete and exists operations, the
// size check, the data and line format settings, and the stdio seek unxSeek.
#include "stream.h"
#include "window.h"

#include "quen.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace ka::io {
namespace {

HTAV as_handle(intptr_t value) { return reinterpret_cast<HTAV>(value); }

// A zero-filled record block; null when memory ran out.
HTAV new_record() {
    HTAV h = GlobalAlloc(kBlockFlags, sizeof(TavIO));
    if (h)
        GlobalLock(h);
    return h;
}

// The I/O provider's open function from option 67, or null when none is set.
TavProviderOpenProc provider_open_function() {
    void *value = nullptr;
    uint32_t length = sizeof value;
    if (UTGetGlobalOption(TAV_PROVIDER_OPTION, &value, &length, sizeof value) != 0)
        return nullptr;
    return reinterpret_cast<TavProviderOpenProc>(value);
}

bool has_name(const char *name) { return name && name[0] != '\0'; }

// Existence test: -1 when the name cannot be opened for reading, else 1.
HTAV exists_answer(const char *name) {
    FILE *fp = has_name(name) ? std::fopen(name, "r") : nullptr;
    if (!fp)
        return as_handle(-1);
    std::fclose(fp);
    return as_handle(1);
}

// Deletion: 1 when the file was removed, else 0.
HTAV delete_answer(const char *name) { return as_handle(has_name(name) && ::unlink(name) == 0 ? 1 : 0); }

// The provider route. Returns the new handle, or null when no provider is
// installed or it declined (`taken` then stays false and the caller goes on
// with the other routes). Once the provider has opened the name, the open
// is the provider's: a record that cannot be made fails the whole open
// rather than letting another route open the same name.
HTAV open_with_provider(char *name, uint32_t flags, bool &taken) {
    taken = false;
    TavProviderOpenProc open = provider_open_function();
    if (!open)
        return nullptr;
    TavProvider *object = nullptr;
    // A provider that reports success without an object cannot be called;
    // it is treated as having declined.
    if (open(&object, name, flags) != 0 || !object)
        return nullptr;
    taken = true;
    HTAV h = new_record();
    if (!h) {
        object->pfnClose(object); // the object would otherwise be lost
        return nullptr;
    }
    // Every other field stays zero, dwFlags and nLineFormat included.
    record_of(h)->lpHookData = object;
    if (object->pfnControl(object, 6, name) != 0 && name)
        name[0] = '\0';
    return h;
}

// Sets up a memory stream on the caller's block (a source given without a
// name).
bool setup_memory(TavIO &t, TavSource &src, uint32_t flags) {
    void **holder = static_cast<void **>(src.lpSource);
    // Positions are signed 32-bit: a block of more than 2 GiB cannot be used.
    if (src.dwMemSize == 0 || src.dwMemSize > 0x80000000u || !holder || !*holder)
        return false;
    t.hBuf = GlobalHandle(*holder);
    t.lplpData = holder;
    if (flags & TAV_CREATE) {
        t.nLast = -1;
        t.nBufMax = static_cast<int32_t>(src.dwMemSize - 1);
    } else {
        // The data end before the last non-zero byte: the end marker that a
        // writable memory stream leaves at close (or, without a marker, the
        // last data byte itself). A block of zeros holds no data: -1.
        const uint8_t *data = static_cast<const uint8_t *>(*holder);
        int64_t last = static_cast<int64_t>(src.dwMemSize) - 1;
        while (last >= 0 && data[last] == 0)
            --last;
        src.dwMemSize = static_cast<uint32_t>(static_cast<int32_t>(last));
        t.nLast = t.nBufMax = static_cast<int32_t>(last) - 1;
    }
    t.fp = nullptr;
    t.nPos = 0;
    t.lBufStart = 0;
    t.lFilePos = -1;
    t.nGrowBy = src.dwGrowBy;
    t.nError = 0;
    t.nLineFormat = 2;
    t.lSize = t.nLast;
    return true;
}

// A file stream's window buffer; null when memory ran out.
HGLOBAL new_window() {
    HGLOBAL buf = GlobalAlloc(kBlockFlags, kWindow);
    if (buf)
        GlobalLock(buf);
    return buf;
}

// Sets up a file stream on an open stdio stream (the caller's own, or a file
// opened by name) with its window buffer buf. The stream starts at file
// offset 0 whatever the stdio stream's own position is.
void setup_file(TavIO &t, FILE *fp, HGLOBAL buf) {
    t.hBuf = buf;
    t.fp = fp;
    t.nPos = 0;
    t.nLast = -1;
    t.nBufMax = kWindowMax;
    t.lBufStart = 0;
    t.lFilePos = 0;
    t.nError = 0;
    t.nLineFormat = 2;
    measure_length(t);
}

// The stdio mode for a named file. Flags whose low byte names neither write
// (0x1) nor update (0x2) open the file for reading only: an unknown mode
// never truncates or creates a file.
const char *file_mode(uint32_t flags) {
    if (flags & TAV_CREATE)
        return "w+";
    if ((flags & 0xFFu) == 0)
        return "r";
    if (flags & TAV_UPDATE)
        return "r+";
    if (flags & TAV_WRITE)
        return "w+";
    return "r";
}

// Opens a named file, or takes the process's standard input or output.
FILE *open_named(const char *name, uint32_t flags) {
    if (std::strcmp(name, "stdin") == 0)
        return stdin;
    if (std::strcmp(name, "stdout") == 0)
        return stdout;
    FILE *fp = std::fopen(name, file_mode(flags));
    // The library keeps its own window; without a second buffer in stdio
    // every flush reaches the file at once and a failing write (a full disk)
    // is seen by the flush that makes it, not later by an unrelated seek.
    if (fp)
        std::setvbuf(fp, nullptr, _IONBF, 0);
    return fp;
}

HTAV fail(HTAV h) {
    GlobalFree(h);
    return nullptr;
}

} // namespace

// Everything that can be made before anything is opened is made first: a
// named file is opened (and, for writing, created or truncated) only once
// its record and buffer exist, so running out of memory never touches the
// file system. *out_of_memory tells a failure for want of memory apart.
HTAV open_stream(char *name, TavSource *src, uint32_t flags, bool *out_of_memory) {
    bool no_memory_ = false;
    bool &no_memory = out_of_memory ? *out_of_memory : no_memory_;
    no_memory = false;
    if (src) {
        if (flags == TAV_EXISTS)
            return src->lpfnHook ? as_handle(src->lpfnHook(nullptr, TAV_HOOK_EXISTS, name, 0)) : exists_answer(name);
        if (flags == TAV_DELETE)
            return src->lpfnHook ? as_handle(src->lpfnHook(nullptr, TAV_HOOK_DELETE, name, 0)) : delete_answer(name);
    } else {
        if (flags & TAV_CREATE) {
            bool taken = false;
            HTAV h = open_with_provider(name, flags, taken);
            if (h || taken) {
                no_memory = !h; // the provider opened it, its record could not be made
                return h;
            }
        }
        // With a provider installed, deletion is left to the provider: the
        // answer is 1 and nothing is deleted. Only the exact delete operation
        // is held back; other flags with this bit are ordinary opens and must
        // never return 1 in place of a handle.
        if (flags == TAV_DELETE)
            return provider_open_function() ? as_handle(1) : delete_answer(name);
        if (flags == TAV_EXISTS)
            return exists_answer(name);
    }

    HTAV h = new_record();
    if (!h) {
        no_memory = true;
        return nullptr;
    }
    TavIO &t = *record_of(h);
    t.dwFlags = flags;
    auto no_window = [&] {
        no_memory = true;
        return fail(h);
    };

    if (flags == TAV_DIRECT) {
        if (!src)
            return fail(h);
        t.bNoClose = 1;
        if (src->lpfnHook) {
            t.lpfnHook = src->lpfnHook;
            t.lpHookData = src->lpHookData;
            return h;
        }
        if (!src->fp || src->fp == reinterpret_cast<FILE *>(-1))
            return fail(h);
        HGLOBAL buf = new_window();
        if (!buf)
            return no_window();
        setup_file(t, src->fp, buf);
        return h;
    }

    if (src && src->lpfnHook) {
        intptr_t cookie = src->lpfnHook(src->lpSource, TAV_HOOK_OPEN, name, static_cast<int32_t>(flags));
        if (cookie) {
            t.lpfnHook = src->lpfnHook;
            t.lpHookData = reinterpret_cast<void *>(cookie);
            return h;
        }
        // The hook declined. The stream is set up on the name or the block
        // below and, so that its data come from what it was set up on and its
        // length is measured, it does not keep the hook: calling the hook
        // later with a null cookie would reach a source that was never opened.
    }

    if (src && !has_name(name))
        return setup_memory(t, *src, flags) ? h : fail(h);

    if (!has_name(name))
        return fail(h);
    HGLOBAL buf = new_window();
    if (!buf)
        return no_window();
    FILE *fp = open_named(name, flags);
    if (!fp) {
        GlobalFree(buf);
        return fail(h);
    }
    t.bNamed = 1;
    setup_file(t, fp, buf);
    return h;
}

} // namespace ka::io

using namespace ka::io;

extern "C" HTAV tavOpen(char *name, TavSource *src, uint32_t flags) { return open_stream(name, src, flags, nullptr); }

extern "C" int64_t unxSeek(FILE *fp, int32_t offset, int32_t origin) {
    if (!fp || fseeko(fp, static_cast<off_t>(offset), origin) != 0)
        return -1;
    return static_cast<int64_t>(ftello(fp));
}

extern "C" int32_t tavCheckBuf(HTAV h, int32_t count) {
    if (!h)
        return 0;
    return count <= record_of(h)->lSize ? count : 0;
}

extern "C" int32_t tavSetDataFormat(HTAV h, int16_t order, int16_t floatFormat) {
    if (h) {
        record_of(h)->nByteOrder = order;
        record_of(h)->nFloatFormat = floatFormat;
    }
    return 0;
}

extern "C" int32_t tavGetDataFormat(HTAV h, int16_t *order, int16_t *floatFormat) {
    if (h) {
        if (order)
            *order = record_of(h)->nByteOrder;
        if (floatFormat)
            *floatFormat = record_of(h)->nFloatFormat;
    }
    return 0;
}

extern "C" int32_t tavSetLineFormat(HTAV h, int16_t format) {
    if (h)
        record_of(h)->nLineFormat = format;
    return 0;
}
