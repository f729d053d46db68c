#pragma once
#include "core/Vector.h"

// An axis-aligned box.
struct BoundingBox
{
    Vector3 mMin;
    Vector3 mMax;

    constexpr BoundingBox() = default;
    constexpr BoundingBox(const Vector3& mn, const Vector3& mx) : mMin(mn), mMax(mx) {}
    constexpr bool operator==(const BoundingBox& o) const { return mMin == o.mMin && mMax == o.mMax; }
};
