/*
 * Converts colours to and from comma-separated text and applies a power curve to the colour
 * channels.
 */
#include "core/Color.h"

#include <cmath>

#include "core/String.h"
#include "core/StringUtil.h"

namespace {

// 0 and 1 map to themselves and 0.5 becomes about 0.218. A negative finite component gives NaN,
// because the exponent is not an integer.
float GammaComponent(float c)
{
    // The exponent is the single-precision 2.2, widened.
    return static_cast<float>(std::pow(static_cast<double>(c), static_cast<double>(2.2f)));
}

} // namespace

void Color::GammaToLinear()
{
    r = GammaComponent(r);
    g = GammaComponent(g);
    b = GammaComponent(b);
}

String Color::ToString() const
{
    // %f keeps six decimals, so finer differences are lost in a round trip.
    return String::Format("%f,%f,%f,%f", static_cast<double>(r), static_cast<double>(g), static_cast<double>(b),
                          static_cast<double>(a));
}

void Color::FromString(const char* text)
{
    float v[4];
    ReadCommaSeparatedFloats(text, v, 4);
    r = v[0];
    g = v[1];
    b = v[2];
    a = v[3];
}

String ColorHDR::ToString() const
{
    return String::Format("%f,%f,%f", static_cast<double>(r), static_cast<double>(g), static_cast<double>(b));
}

void ColorHDR::FromString(const char* text)
{
    float v[3];
    ReadCommaSeparatedFloats(text, v, 3);
    r = v[0];
    g = v[1];
    b = v[2];
}
