#pragma once
#include <cstdint>

#include "core/BoundingBox.h"
#include "core/Quaternion.h"
#include "core/Sphere.h"
#include "core/Transform.h"
#include "core/Vector.h"

// Float geometry routines shared by rendering, animation, navigation and scripts. None of
// them allocates, keeps state or reports errors.

// Distance from p to the infinite line through a and b (a != b), in extended precision.
float DistancePointToLine(const Vector3& a, const Vector3& b, const Vector3& p);

// The point of segment ab closest to p.
void ClosestPointOnSegment(Vector3& out, const Vector3& a, const Vector3& b, const Vector3& p);

// The point of the ray (origin, dir) closest to p; never clamped at the far side.
void ClosestPointOnRay(Vector3& out, const Vector3& origin, const Vector3& dir, const Vector3& p);

// The mutually closest points of segments p0p1 and q0q1. Returns onQ, or null (after
// filling onP) when onQ is null.
Vector3* ClosestPointsOnSegments(const Vector3& p0, const Vector3& p1, const Vector3& q0, const Vector3& q1,
                                 Vector3& onP, Vector3* onQ);

// True when p lies inside triangle abc or on its border, judged along the triangle normal.
bool IsPointInTriangle(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c);

// True when box B, placed by xfB, lies inside box A placed by xfA (inclusive bounds).
bool OrientedBoxContains(const BoundingBox& boxA, const Transform& xfA, const BoundingBox& boxB,
                         const Transform& xfB);

// Separating-axis overlap test of two placed boxes.
bool OrientedBoxesIntersect(const BoundingBox& boxA, const Transform& xfA, const BoundingBox& boxB,
                            const Transform& xfB);

// The larger of two values, b when they are equal.
inline int64_t MaxInt64(int64_t a, int64_t b)
{
    return a > b ? a : b;
}
