#include "core/ConsoleText.h"

#include <cstdint>

namespace
{
// Length of the well-formed UTF-8 sequence of two or more bytes at p that is not a C1 control;
// 0 when there is none.
size_t PrintableUtf8Length(const unsigned char* p, size_t left)
{
    const unsigned char lead = p[0];
    size_t length = 0;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
        code = lead & 0x1Fu;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        code = lead & 0x0Fu;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        code = lead & 0x07u;
    }
    else
        return 0;
    if (left < length)
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        if ((p[i] & 0xC0u) != 0x80u)
            return 0;
        code = (code << 6) | (p[i] & 0x3Fu);
    }
    // Overlong forms, surrogates, values past the last code point and C1 controls.
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF || code <= 0x9F)
        return 0;
    return length;
}
} // namespace

String ConsoleSafeText(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    String safe;
    safe.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size())
    {
        const unsigned char c = p[i];
        if (c >= 0x20 && c < 0x7F && c != '\\')
        {
            safe.push_back(char(c));
            ++i;
            continue;
        }
        if (const size_t length = c >= 0x80 ? PrintableUtf8Length(p + i, text.size() - i) : 0)
        {
            safe.append(text.data() + i, length);
            i += length;
            continue;
        }
        const char escape[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
        safe.append(escape, sizeof(escape));
        ++i;
    }
    return safe;
}
