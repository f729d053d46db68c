/*
 * Converts between code points and UTF-8 or UTF-16. Decoding goes one character at a time through
 * DecodeUtf8, which advances the caller's position, and both counting functions walk the text
 * through it, so they agree with it on malformed input. The encoders first pass the code point
 * through Valid, so they emit the replacement character where the value has no legal encoding.
 */
#include "Host/os/HostUtf8.h"

namespace Host
{
namespace
{
uint32_t Valid(uint32_t cp)
{
    return cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? kReplacementCharacter : cp;
}
} // namespace

// Consumes at least one byte, so a loop over pos ends even on garbage. E2 82 AC starts with cp =
// 2, becomes 130 after the second byte and 8364 (U+20AC) after the third.
uint32_t DecodeUtf8(const char* text, size_t size, size_t& pos)
{
    const uint8_t lead = static_cast<uint8_t>(text[pos++]);
    if (lead < 0x80)
        return lead;
    int extra;
    uint32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        extra = 1;
        cp = lead & 0x1F;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        extra = 2;
        cp = lead & 0x0F;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        extra = 3;
        cp = lead & 0x07;
    }
    else
    {
        // Reached by stray continuation bytes, by C0 and C1, which could only begin overlong
        // forms, and by F5 and above. Only the lead byte is consumed.
        return kReplacementCharacter;
    }
    // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF,
    // so a bad sequence is replaced up to the byte that broke it.
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
    if (pos >= size || static_cast<uint8_t>(text[pos]) < low || static_cast<uint8_t>(text[pos]) > high)
        return kReplacementCharacter;
    // Rechecks the second byte against the wider range, which it passes, and then tests each later
    // byte before consuming it.
    for (int i = 0; i < extra; ++i)
    {
        if (pos >= size || (static_cast<uint8_t>(text[pos]) & 0xC0) != 0x80)
            return kReplacementCharacter; // the byte that broke the sequence starts the next character
        cp = (cp << 6) | (static_cast<uint8_t>(text[pos++]) & 0x3F);
    }
    return cp;
}

size_t CountUtf8CodePoints(std::string_view text)
{
    size_t count = 0;
    ForEachUtf8CodePoint(text, [&](uint32_t) { ++count; });
    return count;
}

size_t CountUtf16Units(std::string_view utf8)
{
    size_t units = 0;
    ForEachUtf8CodePoint(utf8, [&](uint32_t cp) { units += cp >= 0x10000 ? 2 : 1; });
    return units;
}

size_t EncodeUtf8(uint32_t codePoint, char out[4])
{
    const uint32_t cp = Valid(codePoint);
    if (cp < 0x80)
    {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800)
    {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000)
    {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    // Four bytes carry 3 + 6 + 6 + 6 bits: U+1F600 becomes F0 9F 98 80.
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

void AppendUtf8(std::string& out, uint32_t codePoint)
{
    char bytes[4];
    out.append(bytes, EncodeUtf8(codePoint, bytes));
}

size_t EncodeUtf16(uint32_t codePoint, char16_t out[2])
{
    const uint32_t cp = Valid(codePoint);
    if (cp < 0x10000)
    {
        out[0] = static_cast<char16_t>(cp);
        return 1;
    }
    // The offset above 0x10000 is split into two 10-bit halves: U+1F600 gives 0xF600, hence D83D
    // and DE00.
    out[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    return 2;
}

} // namespace Host
