#pragma once
#include <cstdint>

// An integer rectangle. Declared order left, top, right, bottom; described (and stored)
// as left, right, top, bottom.
struct Rect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    constexpr bool operator==(const Rect& o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};
