#pragma once
#include <cstdint>

#include "core/Vector.h"

struct Sphere;

// An axis-aligned box. Valid when mMin <= mMax on every axis; the operations do not check.
struct BoundingBox
{
    // Face codes of the six faces.
    enum : int32_t
    {
        eFace_MaxY = 1,
        eFace_MinY = 2,
        eFace_MaxX = 4,
        eFace_MinX = 8,
        eFace_MaxZ = 16,
        eFace_MinZ = 32,
    };

    Vector3 mMin;
    Vector3 mMax;

    constexpr BoundingBox() = default;
    constexpr BoundingBox(const Vector3& mn, const Vector3& mx) : mMin(mn), mMax(mx) {}
    constexpr bool operator==(const BoundingBox& o) const { return mMin == o.mMin && mMax == o.mMax; }

    void Set(const Vector3& point) { mMin = mMax = point; }
    void Extend(const Vector3& point);
    Vector3 ClosestPoint(const Vector3& point) const;
    // A code that names no face gives the max-z face.
    Vector3 GetFaceCenter(int32_t face) const;
    // The face the point lies on (tolerance 1e-6), tried max-z, min-z, max-x, min-x, max-y;
    // min-y when none of them matches.
    int32_t GetFaceOfPoint(const Vector3& point) const;
    void MoveFace(int32_t face, const Vector3& by);
    // Forward: 1, 16, 8, 32, 4, 2 and round; 0 for a code that names no face.
    static int32_t GetNextFace(int32_t face, bool forward);
    bool IntersectsSphere(const Sphere& sphere) const;
    Sphere GetBoundingSphere() const;
    // Outcode test of a triangle against the box (touching counts).
    bool IntersectsTriangle(const Vector3& p0, const Vector3& p1, const Vector3& p2) const;
    // The face code where the segment origin .. origin + dir x 1000 meets the box (an origin
    // inside is its own hit); 0 on a miss.
    int32_t IntersectRayFace(const Vector3& origin, const Vector3& dir, Vector3* pHit = nullptr) const;
    // Sides on which the point lies outside (4/8 below/above x, 2/1 below/above y, 16/32
    // below/above z); 0 inside or on the box.
    int32_t GetOutcode(const Vector3& point) const;
};
