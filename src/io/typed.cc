// Typed values through a stream: arrays of 16-bit, 32-bit, float and double
// values in the stream's byte order (nByteOrder 1 = big-endian, otherwise
// little-endian), floats optionally as 16.16 fixed point (nFloatFormat 1),
// and integers laid out as little- or big-endian bytes in memory.
//
// Readers fetch all items with one read and convert in place; a short read
// leaves the raw bytes unconverted and answers 0. Writers build each item's
// bytes and write them with one call per item, stopping at the first write
// that answers 0 or less.
#include "stream.h"

#include <cmath>
#include <cstring>

namespace ka::io {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the conversions assume a little-endian host");

uint32_t value_size(Value kind) {
    switch (kind) {
    case Value::Short:
        return 2;
    case Value::Long:
    case Value::Float:
        return 4;
    case Value::Double:
        return 8;
    }
    return 1;
}

template <class T> T load(const uint8_t *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T> void store(uint8_t *p, T v) { std::memcpy(p, &v, sizeof v); }

bool big_endian(HTAV h) { return h && record_of(h)->nByteOrder == 1; }
bool fixed_point(HTAV h) { return h && record_of(h)->nFloatFormat == 1; }

// Reads n items of `size` bytes into dst. False unless every byte arrived.
// A count of 0 still makes its (empty) read, so that a hook or provider sees
// the same calls for it as for any other count, and then answers false.
// A request that cannot be expressed as one signed 32-bit count fails
// without reading: no stream holds that much.
bool read_items(HTAV h, void *dst, uint32_t n, uint32_t size) {
    const uint64_t total = uint64_t{n} * size;
    if (total > 0x7FFFFFFF)
        return false;
    const int32_t got = read_bytes(h, dst, static_cast<int32_t>(total));
    return n != 0 && got == static_cast<int32_t>(total);
}

uint16_t swapped(uint16_t v) { return __builtin_bswap16(v); }
uint32_t swapped(uint32_t v) { return __builtin_bswap32(v); }
uint64_t swapped(uint64_t v) { return __builtin_bswap64(v); }

// Reverses the bytes of each of the n items of type T stored from p on.
template <class T> void swap_each(uint8_t *p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i, p += sizeof(T))
        store(p, swapped(load<T>(p)));
}

// The 32-bit word of a float in 16.16 fixed point: the value times 65536,
// truncated toward zero, as a 32-bit two's complement number (reduced modulo
// 2^32 when out of range), so that reading gives back the value whenever it
// is representable. Not-a-number and infinities have no fixed-point form: 0.
uint32_t fixed_word(float value) {
    const double scaled = std::trunc(static_cast<double>(value) * 65536.0);
    if (!std::isfinite(scaled))
        return 0;
    double reduced = std::fmod(scaled, 4294967296.0);
    if (reduced < 0)
        reduced += 4294967296.0;
    return static_cast<uint32_t>(reduced);
}

// Writes n items, each built by make(i, bytes) into `size` bytes.
template <class Make> int32_t write_items(HTAV h, uint32_t n, uint32_t size, Make make) {
    if (n == 0)
        return 0;
    uint8_t bytes[8];
    for (uint32_t i = 0; i < n; ++i) {
        make(i, bytes);
        const int32_t r = write_bytes(h, bytes, static_cast<int32_t>(size));
        if (r <= 0)
            return r;
    }
    return static_cast<int32_t>(n);
}

// Writes n items of the width of T (integers, or a double's bits) taken
// from p, each in the stream's byte order.
template <class T> int32_t write_words(HTAV h, const uint8_t *p, uint32_t n, bool big) {
    return write_items(h, n, sizeof(T), [&](uint32_t i, uint8_t *b) {
        const T v = load<T>(p + sizeof(T) * i);
        store(b, big ? swapped(v) : v);
    });
}

} // namespace

int32_t read_values(HTAV h, void *dst, uint32_t n, Value kind) {
    const uint32_t size = value_size(kind);
    if (!read_items(h, dst, n, size))
        return 0;
    const bool big = big_endian(h);
    uint8_t *p = static_cast<uint8_t *>(dst);
    // Items are converted through memcpy: a descriptor places them at any
    // address, aligned or not.
    switch (kind) {
    case Value::Short:
        if (big)
            swap_each<uint16_t>(p, n);
        break;
    case Value::Long:
        if (big)
            swap_each<uint32_t>(p, n);
        break;
    case Value::Float: {
        const bool fixed = fixed_point(h);
        if (big)
            swap_each<uint32_t>(p, n);
        if (fixed)
            for (uint32_t i = 0; i < n; ++i) {
                const int32_t word = static_cast<int32_t>(load<uint32_t>(p + 4 * i));
                store(p + 4 * i, static_cast<float>(static_cast<double>(word) * 1.52587890625e-05));
            }
        break;
    }
    case Value::Double:
        if (big)
            swap_each<uint64_t>(p, n);
        break;
    }
    return static_cast<int32_t>(n);
}

int32_t write_values(HTAV h, const void *src, uint32_t n, Value kind) {
    // The data format is taken once, before the first item.
    const bool big = big_endian(h), fixed = fixed_point(h);
    const uint8_t *p = static_cast<const uint8_t *>(src);
    switch (kind) {
    case Value::Short:
        return write_words<uint16_t>(h, p, n, big);
    case Value::Long:
        return write_words<uint32_t>(h, p, n, big);
    case Value::Float:
        return write_items(h, n, 4, [&](uint32_t i, uint8_t *b) {
            const uint32_t v = fixed ? fixed_word(load<float>(p + 4 * i)) : load<uint32_t>(p + 4 * i);
            store(b, big ? swapped(v) : v);
        });
    case Value::Double:
        return write_words<uint64_t>(h, p, n, big);
    }
    return 0;
}

} // namespace ka::io

using namespace ka::io;

extern "C" int32_t tavReadShort(HTAV h, int16_t *dst, uint32_t n) { return read_values(h, dst, n, Value::Short); }
extern "C" int32_t tavReadLong(HTAV h, int32_t *dst, uint32_t n) { return read_values(h, dst, n, Value::Long); }
extern "C" int32_t tavReadFloat(HTAV h, float *dst, uint32_t n) { return read_values(h, dst, n, Value::Float); }
extern "C" int32_t tavReadDouble(HTAV h, double *dst, uint32_t n) { return read_values(h, dst, n, Value::Double); }
extern "C" int32_t tavWriteShort(HTAV h, const int16_t *src, uint32_t n) {
    return write_values(h, src, n, Value::Short);
}
extern "C" int32_t tavWriteLong(HTAV h, const int32_t *src, uint32_t n) { return write_values(h, src, n, Value::Long); }
extern "C" int32_t tavWriteFloat(HTAV h, const float *src, uint32_t n) { return write_values(h, src, n, Value::Float); }
extern "C" int32_t tavWriteDouble(HTAV h, const double *src, uint32_t n) {
    return write_values(h, src, n, Value::Double);
}

extern "C" void tavNativeToLE(uint8_t *dst, uint32_t value, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        dst[i] = i < 4 ? static_cast<uint8_t>(value >> (8 * i)) : 0;
}

extern "C" void tavNativeToBE(uint8_t *dst, uint32_t value, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        dst[n - 1 - i] = i < 4 ? static_cast<uint8_t>(value >> (8 * i)) : 0;
}
