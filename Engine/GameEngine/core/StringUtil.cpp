/*
 * Turns text into floating-point numbers in two ways: a decimal reader that scans the number
 * itself before converting it, and the C library's own conversion, which takes more forms. One
 * comma-splitting helper serves both and gets the field reader passed in as a callable. Null text
 * reads like text without a number.
 */
#include "core/StringUtil.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/String.h"

double ReadDecimalDouble(const char* text)
{
    if (!text)
        return 0.0;
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char* start = p;
    if (*p == '+' || *p == '-')
        ++p;
    const char* digitsStart = p;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        ++p;
    bool anyDigit = p != digitsStart;
    if (*p == '.')
    {
        const char* frac = ++p;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            ++p;
        anyDigit = anyDigit || p != frac;
    }
    if (!anyDigit)
        return 0.0;
    // An exponent counts only when a digit follows it: in "2e+" the scan stays at the 'e' and the
    // result is 2.
    if (*p == 'e' || *p == 'E')
    {
        const char* q = p + 1;
        if (*q == '+' || *q == '-')
            ++q;
        if (std::isdigit(static_cast<unsigned char>(*q)))
        {
            while (std::isdigit(static_cast<unsigned char>(*q)))
                ++q;
            p = q;
        }
    }
    // strtod on exactly the scanned span, so that it cannot take a hex or "inf" form.
    const String span(start, p);
    return std::strtod(span.c_str(), nullptr);
}

float ReadDecimalFloat(const char* text)
{
    return static_cast<float>(ReadDecimalDouble(text));
}

namespace
{
// Rounded to the nearest float; from the largest float plus half its step on, an infinity.
float NarrowToFloat(double value)
{
    // The range is tested before the cast because converting a double beyond float's range is
    // undefined. NaN fails both comparisons and goes through the cast.
    constexpr double kOverflow = 3.4028235677973366e38;
    if (value >= kOverflow)
        return std::numeric_limits<float>::infinity();
    if (value <= -kOverflow)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

template <class Read>
void ReadCommaFields(const char* text, float* out, int count, Read read)
{
    const char* p = text ? text : "";
    for (int i = 0; i < count; ++i)
    {
        if (i > 0)
        {
            const char* comma = std::strchr(p, ',');
            // Without a further comma p stays put, so "1,2" read as three fields gives 1, 2, 2.
            if (comma)
                p = comma + 1;
        }
        out[i] = read(p);
    }
}

} // namespace

void ReadCommaSeparatedFloats(const char* text, float* out, int count)
{
    ReadCommaFields(text, out, count, [](const char* p) { return ReadDecimalFloat(p); });
}

void ReadCommaSeparatedFloatsStd(const char* text, float* out, int count)
{
    ReadCommaFields(text, out, count, [](const char* p) { return NarrowToFloat(std::strtod(p, nullptr)); });
}

bool StartsWithStdNumber(const char* text)
{
    char* end = nullptr;
    (void)std::strtod(text ? text : "", &end);
    // strtod leaves end at the start when it converts nothing. For null text end points into the
    // empty literal, so the null test has to decide.
    return text && end != text;
}
