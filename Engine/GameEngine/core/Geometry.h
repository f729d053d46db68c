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

// True when all eight corners of box B, placed by xfB, lie inside box A placed by xfA (inclusive
// bounds).
bool OrientedBoxContains(const BoundingBox& boxA, const Transform& xfA, const BoundingBox& boxB,
                         const Transform& xfB);

// Separating-axis overlap test of two placed boxes.
bool OrientedBoxesIntersect(const BoundingBox& boxA, const Transform& xfA, const BoundingBox& boxB,
                            const Transform& xfB);

// A box placed once for many overlap tests: OrientedBoxesIntersect is PlacedBoxesIntersect of
// the two boxes placed, so both give the same answer to the bit.
struct PlacedBox
{
    Vector3 mTrans;
    // No point of the box lies farther than this from mTrans (the quick rejection's radius).
    float mRadius = 0.0f;
    Vector3 mCenter;
    Vector3 mAxes[3];
    float mHalf[3] = {};
    // Unturned (the axes are exactly x, y and z) and of moderate size: against another such box
    // the separating axes reduce to x, y and z, with the same sums.
    bool mbAxisAligned = false;
};
PlacedBox PlaceBox(const BoundingBox& box, const Transform& xf);
bool PlacedBoxesIntersect(const PlacedBox& a, const PlacedBox& b);

// The larger of two values, b when they are equal.
inline int64_t MaxInt64(int64_t a, int64_t b)
{
    return a > b ? a : b;
}
