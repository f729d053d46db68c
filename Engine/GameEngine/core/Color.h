#pragma once

class String;

// An RGBA colour of floats; nominal range 0 to 1, not enforced. Equality is exact (a NaN
// component makes two colours unequal).
struct Color
{
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;

    constexpr Color() = default;
    constexpr Color(float ar, float ag, float ab, float aa = 1.0f) : r(ar), g(ag), b(ab), a(aa) {}
    constexpr bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    // Ordered sets of colours go by red, then green, then blue: alpha takes no part, so two
    // colours that differ only in alpha are one element.
    constexpr bool operator<(const Color& o) const
    {
        if (r != o.r)
            return r < o.r;
        if (g != o.g)
            return g < o.g;
        return b < o.b;
    }

    // r, g and b each raised to the power 2.2; a unchanged.
    void GammaToLinear();

    // "%f,%f,%f,%f".
    String ToString() const;
    // Components read in turn, each from the text after the next ','; once the commas run
    // out the last component is read again. Text without numbers reads as zeros.
    void FromString(const char* text);
};

// A high-dynamic-range colour: r, g, b and an intensity.
struct ColorHDR
{
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float intensity = 1.0f;

    constexpr ColorHDR() = default;
    constexpr ColorHDR(float ar, float ag, float ab, float ai) : r(ar), g(ag), b(ab), intensity(ai) {}
    constexpr bool operator==(const ColorHDR& o) const
    {
        return r == o.r && g == o.g && b == o.b && intensity == o.intensity;
    }

    // "%f,%f,%f": the intensity is not written.
    String ToString() const;
    // r, g, b read as Color does; the intensity keeps its value.
    void FromString(const char* text);
};
