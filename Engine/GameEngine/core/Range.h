#pragma once
#include <cstdint>

// A found text span, from the first byte of its opening marker to the last byte of its
// closing marker, both inclusive.
struct Range
{
    int32_t start = 0;
    int32_t end = 0;

    constexpr bool operator==(const Range& o) const { return start == o.start && end == o.end; }
};
