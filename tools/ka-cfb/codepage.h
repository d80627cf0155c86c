// Text in the code pages that property sets name (Windows code page numbers:
// 1252, 65001, 1200 ...), turned into UTF-8 through the C library's iconv.
#ifndef KA_CFB_CODEPAGE_H
#define KA_CFB_CODEPAGE_H

#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace ka::tools::cfb {

// Code page 1200: UTF-16, little-endian. Strings and dictionary names of a
// set in this code page are 16-bit units.
constexpr uint32_t kCodePageUtf16 = 1200;

// The iconv name of a Windows code page number ("CP1252", "UTF-8",
// "UTF-16LE", "ISO-8859-5" ...); "CP<n>" for numbers without a name of
// their own, which iconv may or may not know.
std::string iconv_name(uint32_t codePage);

// Converts bytes from one code page to UTF-8, keeping one iconv converter
// open for each code page met. Bytes that are no character of the code page
// become U+FFFD each (a 16-bit unit for UTF-16); a code page that iconv does
// not know keeps ASCII bytes and turns every other byte into U+FFFD. The
// result is always valid UTF-8, at most three bytes for each input byte.
// Memory that runs out, for the text or for loading a converter, throws
// std::bad_alloc.
class TextDecoder {
public:
    TextDecoder() = default;
    TextDecoder(const TextDecoder &) = delete;
    TextDecoder &operator=(const TextDecoder &) = delete;
    ~TextDecoder();

    std::string to_utf8(uint32_t codePage, std::span<const uint8_t> bytes);

    // False when iconv has no converter from this code page.
    bool known(uint32_t codePage);

private:
    void *converter(uint32_t codePage); // an iconv_t, or nullptr
    std::map<uint32_t, void *> open_;
};

} // namespace ka::tools::cfb

#endif
