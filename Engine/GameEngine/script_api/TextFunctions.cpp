/*
 * Splits paths at their separators, and counts, steps over and cuts UTF-8 text by looking at lead
 * bytes alone. UTF8Truncate counts the characters first and calls UTF8Advance only for a cut
 * inside the text, because UTF8Advance knows no end to stop at.
 */
#include "script_api/TextFunctions.h"

namespace TextFunctions
{
String DirectoryPart(const String& path)
{
    // A backslash wins even over a later slash: "a\b/c" gives "a\", not "a\b/".
    size_t at = path.rfind('\\');
    if (at == String::npos)
        at = path.rfind('/');
    return at == String::npos ? String() : String(path.substr(0, at + 1));
}

String FileName(const String& path)
{
    size_t at = path.rfind('!');
    if (at == String::npos)
        at = path.rfind('\\');
    if (at == String::npos)
        at = path.rfind('/');
    return at == String::npos ? path : String(path.substr(at + 1));
}

int32_t UTF8LeadLength(uint8_t lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up steps by one, so malformed text
    // still moves forward and the counting loop ends.
    return 1;
}

int32_t UTF8CharacterCount(const char* begin, const char* end)
{
    int32_t count = 0;
    const char* position = begin;
    while (position < end)
    {
        ++count;
        int32_t step = UTF8LeadLength(static_cast<uint8_t>(*position));
        // Stepping by what is left keeps the position inside the range.
        position += step < end - position ? step : end - position;
    }
    return count;
}

const char* UTF8Advance(const char* position, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        position += UTF8LeadLength(static_cast<uint8_t>(*position));
    return position;
}

String UTF8Truncate(const String& text, int32_t n)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    int32_t count = UTF8CharacterCount(begin, end);
    if (n >= count)
        return text;
    if (n <= 0)
        return String();
    // n is below the count, so every step lands on a lead byte inside the text.
    const char* cut = UTF8Advance(begin, n);
    return String(begin, static_cast<size_t>(cut - begin));
}
} // namespace TextFunctions
