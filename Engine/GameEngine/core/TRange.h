/*
 * Holds two bounds exactly as given, without ordering them; a default range has value-initialised
 * bounds.
 */
#pragma once

// An interval (min, max).
template <class T>
struct TRange
{
    T min{};
    T max{};

    constexpr TRange() = default;
    constexpr TRange(T mn, T mx) : min(mn), max(mx) {}
    constexpr bool operator==(const TRange& o) const { return min == o.min && max == o.max; }
};
