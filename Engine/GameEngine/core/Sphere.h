#pragma once
#include "core/Vector.h"

// A bounding sphere; a radius of exactly 0 counts as empty.
struct Sphere
{
    Vector3 mCenter;
    float mRadius = 0.0f;

    constexpr Sphere() = default;
    constexpr Sphere(const Vector3& center, float radius) : mCenter(center), mRadius(radius) {}
    constexpr bool operator==(const Sphere& o) const { return mCenter == o.mCenter && mRadius == o.mRadius; }

    // Grows this sphere to enclose other. Spheres within 0.01% of enclosing count as enclosing.
    Sphere& Merge(const Sphere& other);
};
