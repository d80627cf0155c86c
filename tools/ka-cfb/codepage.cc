// Code page numbers to iconv names, and conversion to UTF-8 that never
// fails: what a code page cannot decode becomes U+FFFD.
#include "codepage.h"
#include "names.h"

#include <cerrno>
#include <iconv.h>
#include <new>

namespace ka::tools::cfb {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

struct Named {
    uint32_t codePage;
    const char *name;
};
// Code pages whose iconv name is not CP<n>.
constexpr Named kNames[] = {
    {1200, "UTF-16LE"},     {1201, "UTF-16BE"},      {12000, "UTF-32LE"},
    {12001, "UTF-32BE"},    {65000, "UTF-7"},        {65001, "UTF-8"},
    {20127, "ASCII"},       {20866, "KOI8-R"},       {21866, "KOI8-U"},
    {20932, "EUC-JP"},      {51932, "EUC-JP"},       {51949, "EUC-KR"},
    {54936, "GB18030"},     {50220, "ISO-2022-JP"},  {1361, "JOHAB"},
    {10000, "MACINTOSH"},   {10007, "MAC-CYRILLIC"}, {10029, "MAC-CENTRALEUROPE"},
    {28591, "ISO-8859-1"},  {28592, "ISO-8859-2"},   {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},  {28595, "ISO-8859-5"},   {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},   {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"},
};

// Bytes of one code unit: an undecodable sequence is skipped a unit at a time.
size_t unit_of(uint32_t codePage) {
    switch (codePage) {
    case 1200:
    case 1201:
        return 2;
    case 12000:
    case 12001:
        return 4;
    default:
        return 1;
    }
}

// iconv's UTF-8 is the older, wider one: converting from UTF-8 (and from
// other encodings of 31-bit values) it passes on sequences of five and six
// bytes and values past U+10FFFF. Each byte that starts no sequence RFC 3629
// allows becomes U+FFFD here.
std::string well_formed(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0, n; i < text.size(); i += n) {
        char32_t c;
        if (decode_utf8(text, i, c, n)) {
            out.append(text, i, n);
        } else {
            out += kReplacement;
            n = 1;
        }
    }
    return out;
}

void ascii_only(std::span<const uint8_t> bytes, std::string &out) {
    for (const uint8_t b : bytes) {
        if (b < 0x80)
            out.push_back(char(b));
        else
            out += kReplacement;
    }
}

} // namespace

std::string iconv_name(uint32_t codePage) {
    for (const Named &n : kNames)
        if (n.codePage == codePage)
            return n.name;
    return "CP" + std::to_string(codePage);
}

TextDecoder::~TextDecoder() {
    for (auto &[codePage, cd] : open_)
        if (cd)
            iconv_close(static_cast<iconv_t>(cd));
}

void *TextDecoder::converter(uint32_t codePage) {
    const auto found = open_.find(codePage);
    if (found != open_.end())
        return found->second;
    iconv_t cd = iconv_open("UTF-8", iconv_name(codePage).c_str());
    // A converter that memory could not hold says nothing of the code page:
    // taking it for an unknown one would print its text as replacements.
    if (cd == reinterpret_cast<iconv_t>(-1) && errno == ENOMEM)
        throw std::bad_alloc();
    void *kept = cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd;
    try {
        open_.emplace(codePage, kept);
    } catch (...) {
        if (kept)
            iconv_close(cd);
        throw;
    }
    return kept;
}

bool TextDecoder::known(uint32_t codePage) { return converter(codePage) != nullptr; }

std::string TextDecoder::to_utf8(uint32_t codePage, std::span<const uint8_t> bytes) {
    std::string out;
    iconv_t cd = static_cast<iconv_t>(converter(codePage));
    if (!cd) {
        ascii_only(bytes, out);
        return out;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr); // back to the initial shift state
    const size_t unit = unit_of(codePage);
    char chunk[4096];
    char *in = const_cast<char *>(reinterpret_cast<const char *>(bytes.data()));
    size_t inLeft = bytes.size();
    for (;;) {
        char *to = chunk;
        size_t toLeft = sizeof chunk;
        const size_t r = inLeft ? iconv(cd, &in, &inLeft, &to, &toLeft) : iconv(cd, nullptr, nullptr, &to, &toLeft);
        const int why = errno;
        out.append(chunk, size_t(to - chunk));
        if (r != size_t(-1)) {
            if (inLeft == 0 && to == chunk)
                return well_formed(out); // input done and the shift state flushed
            continue;
        }
        if (why == E2BIG)
            continue;
        if (inLeft == 0)
            return well_formed(out); // the shift state could not be flushed: nothing is left to say
        // EILSEQ: a sequence that is no character; EINVAL: the input ends
        // inside one. Either way one unit is replaced and skipped.
        out += kReplacement;
        const size_t skip = inLeft < unit ? inLeft : unit;
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
}

} // namespace ka::tools::cfb
